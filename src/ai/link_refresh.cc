/*
 * Checks a saved link's token with the maker site and then updates or removes the link file to
 * match the site's answer. refresh_chatgpt_link loads the link and sends one status request. Only
 * after the answer arrives does it take the sign-in lock, before any logging or file change.
 * site_status_in turns the response body into a SiteStatus.
 */
#include "ai/link_refresh.h"

#include <iostream>
#include <optional>

#include "ai/link.h"
#include "ai/log_text.h"
#include "ai/timed_request.h"
#include "base/json.h"
#include "base/utf8.h"

namespace quorvane::ai {
namespace {

std::optional<SiteStatus> site_status_in(std::string_view body) {
  // The body is made valid UTF-8 first, so only malformed JSON or a wrong shape yields none.
  auto parsed = base::parse_json(base::decode_utf8_lossy(body));
  if (!parsed) return std::nullopt;
  return read_site_status(*parsed);
}

}  // namespace

runtime::Task<void> refresh_chatgpt_link(runtime::Runtime& runtime, AuthState& auth) {
  std::optional<Link> link = load_link(auth.chatgpt_dir);
  if (!link) co_return;

  net::Request request;
  request.method = "GET";
  request.url = auth.bases.base(AiProvider::ChatGpt) + "/api/app/chatgpt/status";
  request.headers.push_back({"Authorization", "Bearer " + link->token});
  auto answer = co_await send_with_limit(runtime, auth.client, std::move(request), true);

  auto guard = co_await auth.sign_in_lock.lock();
  if (!answer) {
    // The error text is masked, so a token echoed in it never reaches the log.
    std::cerr << "link refresh: " << log_text(answer.error().message, link->token) << '\n';
    co_return;
  }
  const net::Response& response = answer->response;
  if (response.status == 401) {
    remove_link(auth.chatgpt_dir);
    co_return;
  }
  if (!response.success() || answer->over_limit) co_return;
  std::optional<SiteStatus> status = site_status_in(response.body);
  if (!status) co_return;
  // When nothing changed, no write happens, so saved_at keeps its old value.
  if (status->email == link->email && status->name == link->name &&
      status->sharing == link->sharing) {
    co_return;
  }
  Link renewed{link->token, std::move(status->email), std::move(status->name), status->sharing,
               runtime.clock().now_unix_secs()};
  // A failed write has already said why on standard error; the old link stays.
  (void)save_link(auth.chatgpt_dir, renewed);
}

}  // namespace quorvane::ai
