/*
 * Plays a browser through a sign-in with plain HTTP. form_action pulls the first form's target out
 * of the page's HTML, and follow_sign_in GETs the page, POSTs to that target on the page's origin,
 * then GETs the Location of the redirect, naming the failed stage in any error.
 */
#include "tests/support/fake_browser.h"

#include <chrono>

#include "net/http_client.h"
#include "net/url.h"

namespace quorvane::test {

// Takes the text after the first action=" up to the next quote, undecoded: for <form
// action="/connect?port=5"> it answers /connect?port=5.
std::string form_action(std::string_view html) {
  constexpr std::string_view KEY = "action=\"";
  const std::size_t at = html.find(KEY);
  if (at == std::string_view::npos) return "";
  const std::size_t start = at + KEY.size();
  const std::size_t end = html.find('"', start);
  if (end == std::string_view::npos) return "";
  return std::string(html.substr(start, end - start));
}

std::expected<BrowserVisit, std::string> follow_sign_in(std::string_view page_url) {
  net::HttpClient client;
  const auto timeout = std::chrono::milliseconds(10000);
  auto page = client.send({"GET", std::string(page_url), {}, {}, timeout});
  if (!page) return std::unexpected("page: " + page.error().message);
  if (page->status != 200) return std::unexpected("page: status " + std::to_string(page->status));
  const std::string action = form_action(page->body);
  if (action.empty()) return std::unexpected("page: no form");

  // The action is joined to the page's origin, so it has to be a path; the POST carries no body.
  auto submitted = client.send({"POST", net::url_origin(page_url) + action, {}, {}, timeout});
  if (!submitted) return std::unexpected("submit: " + submitted.error().message);
  auto location = submitted->header("Location");
  if (submitted->status / 100 != 3 || !location) {
    return std::unexpected("submit: status " + std::to_string(submitted->status));
  }

  BrowserVisit visit;
  visit.callback_url = *location;
  auto callback = client.send({"GET", *location, {}, {}, timeout});
  if (!callback) return std::unexpected("callback: " + callback.error().message);
  // The callback's status is kept whatever it is; only a failed request is an error.
  visit.status = callback->status;
  visit.body = std::move(callback->body);
  return visit;
}

}  // namespace quorvane::test
