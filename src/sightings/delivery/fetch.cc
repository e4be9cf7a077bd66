/*
 * Fetches JSON documents for the collector over HTTP. get_json builds a plain GET and runs the
 * capped send and the parse on the runtime's blocking pool. fetch_collector_json picks the
 * address: it tries the downloads host first only when the session's site equals the production
 * address, and otherwise asks the site's API directly. Failures come back as short texts in
 * std::expected.
 */
#include "sightings/delivery/fetch.h"

#include <memory>
#include <utility>

#include "base/json.h"

namespace quorvane::sightings {

namespace {

// The blocking half of `get_json`, run on the blocking pool.
std::expected<base::Value, std::string> get_json_blocking(const net::HttpClient& client,
                                                          const net::Request& request) {
  // Bodies above COLLECTOR_ANSWER_CAP are refused here; a transport failure passes its message on.
  auto response = client.send_capped(request, COLLECTOR_ANSWER_CAP);
  if (!response) return std::unexpected(std::move(response.error().message));
  // Only 400 to 599 fails here. A 204 or 203 goes on to parsing, where an empty body fails as not
  // JSON.
  if (response->status >= 400 && response->status <= 599) {
    return std::unexpected("http status " + std::to_string(response->status));
  }
  auto value = base::parse_json(response->body);
  if (!value) return std::unexpected("answer is not json: " + value.error());
  return std::move(*value);
}

}  // namespace

runtime::Task<std::expected<base::Value, std::string>> get_json(runtime::Runtime& runtime,
                                                                const net::HttpClient& client,
                                                                std::string url,
                                                                std::chrono::milliseconds timeout) {
  net::Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.timeout = timeout;
  // `request` lives in the coroutine frame, which stays alive until the awaited job returns, so
  // both references can be captured.
  auto job = [&client, &request] { return get_json_blocking(client, request); };
  co_return co_await runtime.blocking(std::move(job));
}

runtime::Task<std::expected<base::Value, std::string>> fetch_collector_json(
    runtime::Runtime& runtime, const account::ApiSession& session, std::string_view name,
    std::string_view path, const SiteCallOptions& options) {
  // The site's own documents are also published as static files; for the production site they
  // come from there first, which spares its API. Any other site is asked directly.
  const std::shared_ptr<net::HttpClient> client = session.client;
  // Exact text comparison: the production address with a trailing slash added counts as another
  // site.
  if (session.site == options.production_site) {
    std::string url = options.downloads_base + "/collector/" + std::string(name);
    auto from_downloads = co_await get_json(runtime, *client, std::move(url),
                                            options.document_timeout);
    // Any failure of the downloads host, such as a 404 or a timeout, falls through to the API, and
    // its error text is dropped.
    if (from_downloads) co_return from_downloads;
  }
  std::string url = session.site + std::string(path);
  co_return co_await get_json(runtime, *client, std::move(url), options.document_timeout);
}

}  // namespace quorvane::sightings
