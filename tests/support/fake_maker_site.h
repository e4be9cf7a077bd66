#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_server.h"

namespace quorvane::test {

// The maker site's assistant routes as the ChatGPT connection meets them, on 127.0.0.1: the
// connect page "/api/chatgpt/connect", the token exchange "/api/app/token", the disconnect
// "/api/app/chatgpt/disconnect", the account status "/api/app/chatgpt/status" and the model list
// "/api/app/chatgpt/models". Each starts with a working answer and can be scripted per test.
//
// The connect page is a form with one button, so the fake browser of fake_browser.h can press it:
// submitting it answers a redirect to the loopback callback named by the page's `port`, carrying
// the page's `state` and the code CODE, or whatever `set_callback_query` makes of the page's query.
class FakeMakerSite {
 public:
  static constexpr std::string_view CODE = "code-from-the-maker";
  static constexpr std::string_view TOKEN = "link-token-1";

  FakeMakerSite();

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  using CallbackQuery = std::function<std::string(const std::map<std::string, std::string>&)>;
  void set_callback_query(CallbackQuery make);

  // {"token":..,"chatgpt":{"email":..,"name":..,"sharing":..}}
  static Reply issued(std::string_view token, std::string_view email, bool sharing);

  void on_token(Reply reply) { server_.on("POST", "/api/app/token", std::move(reply)); }
  void on_disconnect(Reply reply) {
    server_.on("POST", "/api/app/chatgpt/disconnect", std::move(reply));
  }
  void on_models(Reply reply) { server_.on("GET", "/api/app/chatgpt/models", std::move(reply)); }

  std::vector<LoggedRequest> requests_to(std::string_view path) const;

 private:
  Reply connect_page(const LoggedRequest& request) const;
  Reply connect_submit(const LoggedRequest& request) const;

  FakeServer server_;
  mutable std::mutex mutex_;
  CallbackQuery callback_query_;
};

}  // namespace quorvane::test
