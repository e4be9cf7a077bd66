#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvane::test {

struct BrowserVisit {
  std::string callback_url;  // where the site sent the browser
  int status = 0;            // the loopback listener's answer
  std::string body;
};

// A browser that opens the site's sign-in page, presses its one button (the form's POST) and
// follows the redirect to the loopback callback, with plain HTTP requests.
std::expected<BrowserVisit, std::string> follow_sign_in(std::string_view page_url);

// The form's action of a sign-in page, or "" when it has none.
std::string form_action(std::string_view html);

}  // namespace quorvane::test
