/*
 * Tests the bridge protocol helpers: which addresses count as the app's own origin, how a call's
 * JSON is read, and which malformed calls are refused with which message prefix. It also checks
 * that replies keep members in insertion order and which page paths may be joined to a folder.
 */
#include "platform/gtk/bridge_protocol.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace quorvane::platform {
namespace {

TEST(BridgeProtocol, OnlyTheAppOriginIsTheApp) {
  struct Case {
    std::string_view uri;
    bool app;
  };
  // Look-alike hosts, user info, a port, other schemes and an app address embedded inside a data
  // URL must all be refused. A bare host, a trailing slash or a query is accepted.
  const std::vector<Case> cases = {
      {"quorvane://localhost/index.html", true},
      {"quorvane://localhost", true},
      {"quorvane://localhost/", true},
      {"quorvane://localhost?x=1", true},
      {"quorvane://localhost.evil/index.html", false},
      {"quorvane://localhost@evil/index.html", false},
      {"quorvane://localhost:8080/index.html", false},
      {"quorvane://evil/index.html", false},
      {"quorvane://foreign/foreign.html", false},
      {"http://localhost/index.html", false},
      {"https://quorvane.app/", false},
      {"file:///index.html", false},
      {"data:text/html,quorvane://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
  // Round trip: an address built by app_page_uri must be recognised as the app's own.
  EXPECT_TRUE(is_app_uri(app_page_uri("index.html")));
}

TEST(BridgeProtocol, ReadsACall) {
  // The repeated "a" inside patch is kept; only the top-level cmd and args are checked for
  // repeats.
  auto request =
      parse_bridge_request(R"({"cmd":"update_settings","args":{"patch":{"a":1,"a":2}}})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->cmd, "update_settings");
  // Repeated keys reach the command's own reader, which names them in its error.
  EXPECT_EQ(base::to_json(request->args), R"({"patch":{"a":1,"a":2}})");

  // Without args the request still carries an empty object.
  auto bare = parse_bridge_request(R"({"cmd":"app_info"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(base::to_json(bare->args), "{}");
}

TEST(BridgeProtocol, RefusesMalformedCalls) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Only error prefixes are compared. For unparseable input, such as empty text or text trailing
  // the object, the JSON reader's own message follows "bad request: ".
  const std::vector<Case> cases = {
      {"", "bad request: "},
      {"[]", "bad request: expected an object"},
      {R"({"args":{}})", "bad request: missing cmd"},
      {R"({"cmd":3})", "bad request: missing cmd"},
      {R"({"cmd":"a","cmd":"b"})", "bad request: duplicate field `cmd`"},
      {R"({"cmd":"a","args":[]})", "bad request: args must be an object"},
      {R"({"cmd":"a","args":{},"args":{}})", "bad request: duplicate field `args`"},
      {R"({"cmd":"a"} x)", "bad request: "},
  };
  for (const auto& c : cases) {
    auto request = parse_bridge_request(c.text);
    ASSERT_FALSE(request) << c.text;
    EXPECT_TRUE(request.error().starts_with(c.error)) << c.text << " → " << request.error();
  }
}

TEST(BridgeProtocol, RepliesKeepMemberOrder) {
  base::Map value;
  // Members are appended out of alphabetical order, so a writer that sorted keys would fail the
  // comparison.
  value.append("version", base::Value("0.1.17"));
  value.append("platform", base::Value("windows"));
  EXPECT_EQ(bridge_reply(true, base::Value(value)),
            R"({"ok":{"version":"0.1.17","platform":"windows"}})");
  EXPECT_EQ(bridge_reply(false, base::Value("command x not found")),
            R"({"error":"command x not found"})");
  EXPECT_EQ(bridge_reply(true, base::Value()), R"({"ok":null})");
}

TEST(BridgeProtocol, PagePathsStayInTheirFolder) {
  struct Case {
    std::string_view path;
    bool safe;
  };
  // Besides dot segments, empty segments from doubled or trailing slashes are refused, as are
  // backslashes and an embedded NUL. The NUL case is passed with an explicit length so the view
  // does not stop at it.
  const std::vector<Case> cases = {
      {"/index.html", true},
      {"/assets/main.js", true},
      {"/", false},
      {"index.html", false},
      {"/../etc/passwd", false},
      {"/a/../../b", false},
      {"/a/./b", false},
      {"//etc/passwd", false},
      {"/a//b", false},
      {"/a\\..\\b", false},
      {"/a/", false},
      {std::string_view("/a\0b", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_page_path(c.path), c.safe) << c.path;
}

}  // namespace
}  // namespace quorvane::platform
