/*
 * Sends GET requests and follows redirects by hand. Each turn of the loop sends one request with
 * the time that remains before a single deadline. The head callback decides whether to follow a
 * redirect. When it does, it records the resolved target and stops that hop; otherwise it hands
 * the response to the caller's on_head. download_redirect_policy caps how many requests a chain
 * may make and which hosts it may reach.
 */
#include "addons/download_client.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "net/url.h"

namespace quorvane::addons {
namespace {

// Other 3xx answers, such as 300 or 304, are treated as final.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool download_redirect_policy(std::size_t earlier, std::string_view next,
                              const DownloadHosts& hosts) {
  // earlier counts requests made so far, the first one included. Requests 1 to 4 may redirect and
  // the 5th may not, so a chain follows at most 4 redirects across 5 requests.
  if (earlier > MAX_REDIRECTS) return false;
  return is_allowed_download_url(next, hosts);
}

AddonsClient::AddonsClient(DownloadHosts hosts)
    : hosts_(std::move(hosts)), http_(net::ClientOptions{}) {}

std::expected<net::Response, net::Error> AddonsClient::get(std::string url,
                                                           std::chrono::milliseconds timeout,
                                                           std::size_t max_bytes,
                                                           const OnHead& on_head,
                                                           const OnChunk& on_chunk) const {
  using Clock = std::chrono::steady_clock;
  // libcurl's time-outs run on this clock too; one deadline spans every hop.
  const Clock::time_point deadline = Clock::now() + timeout;
  std::size_t requested = 0;
  for (;;) {
    // Rounding up means a fraction of a millisecond left still allows one more send with 1 ms.
    // Only a deadline already passed fails before any request goes out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::unexpected(
          net::Error{net::ErrorKind::Timeout, "error sending request: operation timed out"});
    }
    net::Request request;
    request.url = url;
    request.timeout = left;
    // Counted before the head callback runs, so the policy sees this request in its count.
    ++requested;
    std::optional<std::string> next;
    const std::function<bool(const net::Response&)> head = [&](const net::Response& response) {
      if (is_followed_redirect(response.status)) {
        if (auto location = response.header("Location")) {
          // The Location is resolved against the address that answered. When it cannot be resolved
          // or the policy refuses it, this response becomes the final one and goes to on_head.
          auto target = net::resolve_url(url, *location);
          if (target && download_redirect_policy(requested, *target, hosts_)) {
            next = std::move(*target);
            return false;  // the redirect's own body is not wanted
          }
        }
      }
      // With no on_head, every final response is accepted.
      return !on_head || on_head(response, url);
    };
    auto response = http_.send_streamed_with_head(request, max_bytes, head, on_chunk);
    // When a redirect was recorded, this hop's result is discarded and the loop requests the
    // target with the time that remains.
    if (!next) return response;
    url = std::move(*next);
  }
}

std::expected<std::shared_ptr<AddonsClient>, std::string> addons_http_client() {
  // The shared factory is where libcurl's start is checked; its client itself is not needed.
  if (auto started = net::http_client(); !started) return std::unexpected(started.error());
  // Every call builds a new client with its own connections.
  return std::make_shared<AddonsClient>(download_hosts());
}

}  // namespace quorvane::addons
