/*
 * Serves the fake product site's browser sign-in on a FakeServer and holds the state that sign-in
 * shares between threads. The constructor scripts every route with a working default. The GET page
 * renders a one-button form whose action repeats the page's raw query, and the POST of that form
 * decodes the query with parse_query and redirects to the loopback callback. The callback query
 * maker and the button's email live under mutex_ and are copied out under it by the handlers,
 * which run on server threads, while sign_in_as and set_callback_query may change them from the
 * test thread.
 */
#include "tests/support/fake_site.h"

#include <mutex>

namespace quorvane::test {

namespace {

// Quotes a JSON string, escaping only double quotes and backslashes with a preceding backslash;
// every other byte, control characters included, passes through unchanged.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string identity_json(std::string_view email, std::optional<std::string_view> battletag) {
  return "{\"email\":" + json_text(email) +
         ",\"battletag\":" + (battletag ? json_text(*battletag) : "null") + "}";
}

// Value of one hex digit in either case, or -1 for any other character, so decode can reject a
// malformed escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Plus becomes a space, and %XY becomes one byte only when two hex digits follow; any other '%' is
// kept as is, so "a%2Bb+c%zz" decodes to "a+b c%zz".
std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

// Splits at each '&' and then at the first '=', so "a=b=c&&flag" gives a → "b=c" and flag → "",
// and the empty piece between the ampersands is skipped. A repeated key keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      out[decode(piece.substr(0, eq))] =
          eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

FakeSite::FakeSite(int port) : server_(port) {
  // The default callback carries the page's decoded state (empty when absent) back without
  // re-encoding it, followed by CODE. It is set before the sign-in routes are scripted, so no
  // handler can read it yet and no lock is taken.
  callback_query_ = [](const std::map<std::string, std::string>& page) {
    auto state = page.find("state");
    return "state=" + (state == page.end() ? std::string() : state->second) +
           "&code=" + std::string(CODE);
  };
  server_.on("GET", "/app/desktop", [this](const LoggedRequest& r) { return sign_in_page(r); });
  server_.on("POST", "/app/desktop", [this](const LoggedRequest& r) { return sign_in_submit(r); });
  // Every API route gets a working answer before a test scripts anything; the mount calls that
  // follow add the upload, sightings and Battle.net routes.
  on_token(issued("token-1", "player@example.org", "Player#1234"));
  on_signout(Reply{200, "{}"});
  on_account(identity("player@example.org", "Player#1234"));
  mount_uploads();
  mount_sightings();
  serve_battlenet_world(WORLD_FETCHED_AT);
}

void FakeSite::set_callback_query(CallbackQuery make) {
  std::lock_guard lock(mutex_);
  callback_query_ = std::move(make);
}

// The token and account scripts are replaced through the server, where a later script for a route
// replaces the earlier one; only the email shown on the page's button needs mutex_.
void FakeSite::sign_in_as(std::string email, std::optional<std::string> battletag) {
  on_token(issued("token-1", email, battletag));
  on_account(identity(email, battletag));
  std::lock_guard lock(mutex_);
  sign_in_email_ = std::move(email);
}

Reply FakeSite::issued(std::string_view token, std::string_view email,
                       std::optional<std::string_view> battletag) {
  return Reply{200, "{\"token\":" + json_text(token) +
                        ",\"account\":" + identity_json(email, battletag) + "}"};
}

Reply FakeSite::identity(std::string_view email, std::optional<std::string_view> battletag) {
  return Reply{200, identity_json(email, battletag)};
}

std::vector<LoggedRequest> FakeSite::requests_to(std::string_view path) const {
  std::vector<LoggedRequest> found;
  for (auto& r : server_.requests()) {
    if (r.path == path) found.push_back(r);
  }
  return found;
}

Reply FakeSite::sign_in_page(const LoggedRequest& request) const {
  // The form posts back to this very address, query included, so the submit sees the state and
  // the port the application sent.
  std::string action = "/app/desktop?" + request.query;
  std::string email;
  {
    std::lock_guard lock(mutex_);
    email = sign_in_email_;
  }
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in</title></head><body>"
      "<h1>Fake product site</h1><form method=\"post\" action=\"" +
      action +
      "\"><button type=\"submit\">Sign in as " +
      email + "</button></form>"
      "</body></html>";
  return Reply{200, std::move(html), "text/html; charset=utf-8"};
}

Reply FakeSite::sign_in_submit(const LoggedRequest& request) const {
  const auto page = parse_query(request.query);
  CallbackQuery make;
  {
    std::lock_guard lock(mutex_);
    // The maker is copied under the lock and called outside it, so a maker that itself calls
    // set_callback_query does not block on the non-recursive mutex.
    make = callback_query_;
  }
  auto port = page.find("port");
  const std::string location = "http://127.0.0.1:" + (port == page.end() ? "0" : port->second) +
                               "/auth/callback?" + make(page);
  // 303 makes the browser follow the Location with a GET.
  Reply reply{303, "", "text/plain"};
  reply.headers.emplace_back("Location", location);
  return reply;
}

}  // namespace quorvane::test
