// A whole site sign-in and sign-out through the real harness against the fake product site: the
// harness opens the sign-in page (an open-link line), a fake browser presses its button and lands
// on the loopback callback, and the harness answers the call.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "harness_process.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_site.h"
#include "tests/support/test_files.h"

namespace {

using quorvane::test::read_text;
using quorvane::test::write_text;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::test::HarnessProcess;

// The account as the fake site reports it. The same object is expected as the sign-in reply, the
// signin-changed payload and the account_status reply.
constexpr std::string_view SIGNED_IN =
    R"({"signedIn":true,"email":"player@example.org","battletag":"Player#1234"})";

class SignInHarness : public ::testing::Test {
 protected:
  quorvane::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
};

// Only the site URL points at the fake site. HarnessProcess sends the other site variables to a
// closed loopback port, and --no-background keeps other work out of the output.
TEST_F(SignInHarness, SignsInThroughTheBrowserAndSignsOut) {
  quorvane::test::FakeSite site;
  HarnessProcess harness(root_ / "config", root_ / "data", root_ / "err.txt",
                         {{"QUORVANE_SITE_URL", site.base_url()}}, {"--no-background"});
  ASSERT_TRUE(harness.started());

  ASSERT_TRUE(harness.send(R"({"id":1,"cmd":"account_sign_in","args":{"battlenet":false}})"));
  // The harness asks the shell to open the sign-in page instead of answering at once. The line's
  // "value" is that page's address with a state parameter.
  auto link_line = harness.line_starting(R"({"shell":"open-link")", 10s);
  ASSERT_TRUE(link_line.has_value());
  auto link = quorvane::base::parse_json(*link_line);
  ASSERT_TRUE(link.has_value());
  const std::string url(*link->get_string("value"));
  ASSERT_TRUE(url.starts_with(site.base_url() + "/app/desktop?state=")) << url;

  // follow_sign_in plays the browser: it presses the page's button and follows it to the harness's
  // loopback callback. That callback is what lets request 1 complete.
  auto visit = quorvane::test::follow_sign_in(url);
  ASSERT_TRUE(visit.has_value()) << visit.error();
  EXPECT_EQ(visit->status, 200);

  std::vector<std::string> seen;
  // seen collects every line read up to and including the reply. The event is found only if it
  // came before reply 1.
  auto reply = harness.line_starting(R"({"id":1,)", 10s, &seen);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, R"({"id":1,"ok":)" + std::string(SIGNED_IN) + "}");
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      R"({"event":"signin-changed","payload":)" + std::string(SIGNED_IN) + "}"),
            seen.end());

  const std::string saved = read_text(root_ / "data" / "account.json");
  EXPECT_NE(saved.find("\"token\": \"token-1\""), std::string::npos);
  // The saved account holds the token and is readable and writable by its owner only (0600).
  EXPECT_EQ(fs::status(root_ / "data" / "account.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(harness.send(R"({"id":2,"cmd":"account_status","args":{}})"));
  EXPECT_EQ(harness.line_starting(R"({"id":2,)", 10s).value_or(""),
            R"({"id":2,"ok":)" + std::string(SIGNED_IN) + "}");

  ASSERT_TRUE(harness.send(R"({"id":3,"cmd":"account_sign_out","args":{}})"));
  EXPECT_EQ(harness.line_starting(R"({"id":3,)", 10s).value_or(""),
            R"({"id":3,"ok":{"signedIn":false,"email":null,"battletag":null}})");
  // Signing out deletes account.json.
  EXPECT_FALSE(fs::exists(root_ / "data" / "account.json"));
  // wait_exit closes stdin first; the harness then ends with 0 on end of input.
  EXPECT_EQ(harness.wait_exit(), 0);

  // The token was revoked with the bearer header, on the site and nowhere else.
  auto signouts = site.requests_to("/api/app/signout");
  // Exactly one sign-out call reached the site, and the token never shows up in standard error.
  ASSERT_EQ(signouts.size(), 1u);
  EXPECT_EQ(signouts[0].header("Authorization").value_or(""), "Bearer token-1");
  EXPECT_EQ(read_text(root_ / "err.txt").find("token-1"), std::string::npos);
}

}  // namespace
