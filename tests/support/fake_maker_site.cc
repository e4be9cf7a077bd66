/*
 * Serves the assistant routes on its own FakeServer. A GET on the connect path answers a
 * one-button form, a POST on it answers a 303 to the loopback callback, and the other routes start
 * with fixed working replies that the on_ setters replace. The callback query is made by a
 * function that set_callback_query may swap while requests run, so mutex_ guards it.
 */
#include "tests/support/fake_maker_site.h"

#include "tests/support/fake_site.h"

namespace quorvane::test {

namespace {

constexpr std::string_view CONNECT_PATH = "/api/chatgpt/connect";

}  // namespace

FakeMakerSite::FakeMakerSite() {
  // Default query: the page's state (empty when absent) and the fixed CODE.
  callback_query_ = [](const std::map<std::string, std::string>& page) {
    auto state = page.find("state");
    return "state=" + (state == page.end() ? std::string() : state->second) +
           "&code=" + std::string(CODE);
  };
  server_.on("GET", std::string(CONNECT_PATH),
             [this](const LoggedRequest& r) { return connect_page(r); });
  server_.on("POST", std::string(CONNECT_PATH),
             [this](const LoggedRequest& r) { return connect_submit(r); });
  on_token(issued(TOKEN, "player@example.org", true));
  on_disconnect(Reply{200, R"({"revoked":true})"});
  server_.on("GET", "/api/app/chatgpt/status",
             Reply{200, R"({"email":"player@example.org","name":"Player","sharing":true})"});
  on_models(Reply{200, R"({"models":[{"slug":"gpt-6","display_name":"GPT-6"}]})"});
}

void FakeMakerSite::set_callback_query(CallbackQuery make) {
  std::lock_guard lock(mutex_);
  callback_query_ = std::move(make);
}

Reply FakeMakerSite::issued(std::string_view token, std::string_view email, bool sharing) {
  // Token and email go into the JSON as they are, with no escaping.
  return Reply{200, "{\"token\":\"" + std::string(token) + "\",\"chatgpt\":{\"email\":\"" +
                        std::string(email) + "\",\"name\":\"Player\",\"sharing\":" +
                        (sharing ? "true" : "false") + "}}"};
}

std::vector<LoggedRequest> FakeMakerSite::requests_to(std::string_view path) const {
  std::vector<LoggedRequest> found;
  for (auto& r : server_.requests()) {
    if (r.path == path) found.push_back(r);
  }
  return found;
}

Reply FakeMakerSite::connect_page(const LoggedRequest& request) const {
  // The form posts back to this very address, query included, so the submit sees the state and
  // the port the application sent.
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Connect ChatGPT</title></head>"
      "<body><form method=\"post\" action=\"" +
      std::string(CONNECT_PATH) + "?" + request.query +
      "\"><button type=\"submit\">Allow</button></form></body></html>";
  return Reply{200, std::move(html), "text/html; charset=utf-8"};
}

Reply FakeMakerSite::connect_submit(const LoggedRequest& request) const {
  const auto page = parse_query(request.query);
  CallbackQuery make;
  {
    std::lock_guard lock(mutex_);
    // The function is copied under the lock and called outside it, so a maker that takes long, or
    // that calls set_callback_query, does not hold or deadlock on the mutex.
    make = callback_query_;
  }
  auto port = page.find("port");
  Reply reply{303, "", "text/plain"};
  reply.headers.emplace_back("Location", "http://127.0.0.1:" +
                                             (port == page.end() ? "0" : port->second) +
                                             "/auth/callback?" + make(page));
  return reply;
}

}  // namespace quorvane::test
