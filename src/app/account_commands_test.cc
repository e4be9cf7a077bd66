/*
 * Drives the account commands end to end against a fake site and a scripted browser. A background
 * thread runs the sign-in call, which blocks until the browser returns. Meanwhile the test thread
 * waits for the link the shell opened and follows it. Each test then checks the saved account
 * file, the signin-changed events, the kick flags, the shell lines, the stderr diagnostics and
 * exactly which requests reached the site.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/account_check.h"
#include "account/saved.h"
#include "app/commands.h"
#include "app/test_fixture.h"
#include "base/json.h"
#include "handoff/handoff.h"
#include "net/url.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_site.h"

namespace quorvane::app {
namespace {

using base::to_json;
using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

// The status JSON that sign_in_status_value gives for the account that save() and the fake site's
// default token answer both describe.
constexpr std::string_view SIGNED_IN =
    R"({"signedIn":true,"email":"player@example.org","battletag":"Player#1234"})";
constexpr std::string_view SIGNED_OUT = R"({"signedIn":false,"email":null,"battletag":null})";

class AccountCommands : public testing::AppFixture {
 protected:
  // Points the account code at the fake site and clears the start-up output, so each test sees
  // only its own lines and events.
  void SetUp() override {
    start();
    app_->account->site_base_url = site_.base_url();
    clear_lines();
  }

  // The call runs on its own thread because account_sign_in does not reply until the browser visit
  // ends, and the test thread has to make that visit.
  std::future<Reply> sign_in(std::string args = R"({"battlenet":false})") {
    return std::async(std::launch::async, [this, args] { return call("account_sign_in", args); });
  }
  // The link the next sign-in opens.
  std::string opened_link() {
    // This polls every millisecond with no timeout, so a sign-in that never opens a link hangs the
    // test. links_taken_ makes successive calls return successive links.
    for (;;) {
      auto links = shell_->opened_links();
      if (links.size() > links_taken_) return links[links_taken_++];
      std::this_thread::sleep_for(1ms);
    }
  }
  // The browser goes to the fake site even when the app's base address points elsewhere.
  std::expected<test::BrowserVisit, std::string> browse(std::string link = "") {
    if (link.empty()) link = opened_link();
    const std::string origin = net::url_origin(link);
    // Only the origin is swapped and the path and query are kept. This lets the refused case,
    // whose base address has nobody listening, still reach the fake site's pages.
    return test::follow_sign_in(site_.base_url() + link.substr(origin.size()));
  }
  // The saved record always names the fake site and a saved-at time of 1; passing nullopt stores
  // no battletag.
  void save(std::string_view token, std::optional<std::string_view> battletag = "Player#1234") {
    account::Saved saved{std::string(token), "player@example.org",
                         battletag ? std::optional<std::string>(*battletag) : std::nullopt, 1,
                         site_.base_url()};
    ASSERT_TRUE(account::save_account(*app_->account, saved).has_value());
  }
  // The same host that account_host builds, for running account_check directly outside the command
  // table.
  account::AccountHost host() {
    return {&app_->runtime(), [this](std::string_view u) { return shell_->open_link(u); },
            [this](std::string_view e, const base::Value& v) { app_->emit(e, v); }};
  }
  std::filesystem::path account_file() const { return data() / "account.json"; }

  test::FakeSite site_;
  std::size_t links_taken_ = 0;
};

TEST_F(AccountCommands, AFullSignInSavesAnnouncesWakesAndShows) {
  ::testing::internal::CaptureStderr();
  auto reply = sign_in(R"({"battlenet":true})");
  const std::string link = opened_link();
  const std::string prefix = site_.base_url() + "/app/desktop?";
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  const auto page = test::parse_query(link.substr(prefix.size()));
  EXPECT_EQ(page.at("state").size(), 43u);
  EXPECT_EQ(page.at("battlenet"), "1");
  // The battlenet flag must be the last query parameter, not merely present.
  EXPECT_TRUE(link.ends_with("&battlenet=1"));

  auto visit = browse(link);
  ASSERT_TRUE(visit.has_value()) << visit.error();
  EXPECT_EQ(visit->status, 200);
  EXPECT_NE(visit->body.find("<h1>You're signed in</h1>"), std::string::npos);
  Reply r = reply.get();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << to_json(r.value);
  EXPECT_EQ(to_json(r.value), SIGNED_IN);
  // A clean sign-in writes nothing to the diagnostic log.
  EXPECT_EQ(err, "");

  // The code is redeemed with the verifier behind the page's challenge, and nothing else.
  auto token_requests = site_.requests_to("/api/app/token");
  ASSERT_EQ(token_requests.size(), 1u);
  auto body = base::parse_json(token_requests[0].body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body->get_string("code"), test::FakeSite::CODE);
  // The challenge on the page must be derived from the verifier sent later, which ties the
  // redeemed code to this sign-in.
  EXPECT_EQ(handoff::pkce_challenge(*body->get_string("verifier")), page.at("challenge"));
  EXPECT_EQ(token_requests[0].header("Content-Type"), "application/json");
  // The token exchange carries no bearer token and no version header.
  EXPECT_FALSE(token_requests[0].header("Authorization"));
  EXPECT_FALSE(token_requests[0].header("X-Quorvane-Version"));

  const std::string text = read_text(account_file());
  auto saved_at = base::parse_json(text)->get("savedAt")->as_int();
  // The file format is pinned exactly: two-space indentation, this key order and no trailing
  // newline.
  EXPECT_EQ(text,
            "{\n  \"token\": \"token-1\",\n  \"email\": \"player@example.org\",\n"
            "  \"battletag\": \"Player#1234\",\n  \"savedAt\": " +
                std::to_string(saved_at) + ",\n  \"site\": \"" + site_.base_url() + "\"\n}");
  // The saved time must be within a minute of now.
  EXPECT_NEAR(static_cast<double>(saved_at), static_cast<double>(std::time(nullptr)), 60);

  EXPECT_EQ(events("signin-changed"),
            std::vector<std::string>{R"({"event":"signin-changed","payload":)" +
                                     std::string(SIGNED_IN) + "}"});
  EXPECT_TRUE(app_->kick->signed_in.get());
  EXPECT_TRUE(app_->kick->notify_uploads.has_pending());
  EXPECT_TRUE(app_->kick->notify_collector.has_pending());
  const auto all = lines();
  EXPECT_NE(std::find(all.begin(), all.end(), R"({"shell":"show","value":"main"})"), all.end());
  // The cancel slot is emptied once the sign-in ends, so a later cancel has nothing to reach.
  EXPECT_TRUE(app_->account->cancel_slot.empty());
  EXPECT_EQ(to_json(call("account_status").value), SIGNED_IN);
  // No account was saved before, so there is no old token to revoke.
  EXPECT_TRUE(site_.requests_to("/api/app/signout").empty());
}

// Each failure of the token exchange, the callback or the connection must answer the player's
// sentence for its kind and log one diagnostic line. It must also leave no file, send no event and
// set no signed-in flag.
TEST_F(AccountCommands, EveryFailureAnswersItsSentenceAndLeavesTheFileAlone) {
  const std::string didnt = "Sign-in didn't finish. Try again.";
  const std::string not_working = "Sign-in isn't working right now. Try again later.";
  struct Case {
    std::string name;
    std::optional<test::Reply> token;  // the token answer
    std::string callback;              // query; "" keeps the site's own
    bool refused = false;              // the app's base address has nobody listening
    std::string message, log;
  };
  const std::vector<Case> cases = {
      {"429", test::Reply{429, "{}"}, "", false, "Too many tries. Wait a minute and try again.",
       ""},
      {"invalid code", test::Reply{400, R"({"error":{"code":"invalid_code"}})"}, "", false, didnt,
       "account token: invalid_code\n"},
      {"500", test::Reply{500, R"({"error":{"code":"boom"}})"}, "", false, not_working,
       "account token: 500 boom\n"},
      {"500 with a code to escape", test::Reply{500, R"({"error":{"code":"a\\b\nc"}})"}, "", false,
       not_working, "account token: 500 a\\x5cb\\x0ac\n"},
      {"not json", test::Reply{503, "<html>"}, "", false, not_working, "account token: 503 \n"},
      {"201", test::FakeSite::issued("t", "e@x", "B#1"), "", false, not_working,
       "account token: 201 \n"},
      {"not issued", test::Reply{200, R"({"token":"t"})"}, "", false, not_working,
       "account token: missing field `account`\n"},
      {"no email", test::FakeSite::issued("t", "", "B#1"), "", false, not_working,
       "account token: no email\n"},
      {"empty token", test::FakeSite::issued("", "e@x", "B#1"), "", false, not_working,
       "account token: empty token\n"},
      {"wrong state", std::nullopt, "state=wrong&code=c", false, didnt,
       "account callback: state mismatch\n"},
      {"error", std::nullopt, "STATE&error=access%0Adenied", false, didnt,
       "account callback: access\\x0adenied\n"},
      {"no code", std::nullopt, "STATE&code=", false, didnt, "account callback: no code\n"},
      {"refused", std::nullopt, "", true,
       "Quorvane can't reach quorvane.app. Check your connection.", "account /api/app/token: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token) {
      test::Reply reply = *c.token;
      // The issued body is valid, but a 201 status is still treated as an unusable answer.
      if (c.name == "201") reply.status = 201;
      site_.on_token(reply);
    }
    // An empty callback gives the right state with code c. A callback starting with STATE has the
    // page's real state put in its place. Anything else is sent exactly as written.
    site_.set_callback_query([&](const std::map<std::string, std::string>& page) {
      if (c.callback.empty()) return "state=" + page.at("state") + "&code=c";
      if (c.callback.starts_with("STATE"))
        return "state=" + page.at("state") + c.callback.substr(5);
      return c.callback;
    });
    if (c.refused) {
      // A port that was just free and has nobody listening.
      asio::io_context probe;
      // The acceptor takes an ephemeral port and closes it at the end of this block, leaving an
      // address with nobody listening.
      asio::ip::tcp::acceptor a(probe, {asio::ip::address_v4::loopback(), 0});
      app_->account->site_base_url =
          "http://127.0.0.1:" + std::to_string(a.local_endpoint().port());
    }
    clear_lines();
    ::testing::internal::CaptureStderr();
    auto reply = sign_in();
    auto visit = browse();
    Reply r = reply.get();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(visit.has_value()) << visit.error();
    EXPECT_NE(visit->body.find("<h1>You're not signed in</h1>"), std::string::npos);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, base::Value(c.message));
    // Only the prefix of the refused diagnostic is compared; the rest of that line is not pinned.
    if (c.refused) {
      EXPECT_TRUE(err.starts_with(c.log)) << err;
    } else {
      EXPECT_EQ(err, c.log);
    }
    EXPECT_FALSE(std::filesystem::exists(account_file()));
    EXPECT_TRUE(events("signin-changed").empty());
    EXPECT_FALSE(app_->kick->signed_in.get());
    // This restores the working address and token answer, so one case's setup does not leak into
    // the next.
    app_->account->site_base_url = site_.base_url();
    site_.on_token(test::FakeSite::issued("token-1", "player@example.org", "Player#1234"));
  }
}

TEST_F(AccountCommands, ABrowserThatCannotBeOpenedEndsTheSignInAtOnce) {
  shell_->fail_open_link("no browser is registered");
  ::testing::internal::CaptureStderr();
  auto reply = sign_in();
  // Twenty seconds is the deadline for ending at once; a sign-in still waiting then is cancelled
  // so the test can finish.
  const bool at_once = reply.wait_for(20s) == std::future_status::ready;
  // A build that ignores the failure would wait out the ten minutes; the test does not.
  if (!at_once) call("account_cancel_sign_in");
  Reply r = reply.get();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "account browser: no browser is registered\n");
  EXPECT_TRUE(at_once);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, base::Value("Sign-in didn't finish. Try again."));
  EXPECT_TRUE(app_->account->cancel_slot.empty());
  // A link the shell failed to open is not recorded, so nothing counts as opened.
  EXPECT_TRUE(shell_->opened_links().empty());
  EXPECT_TRUE(events("signin-changed").empty());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
}

TEST_F(AccountCommands, CancellingWhileTheBrowserIsOpenAnswersTheUnchangedStatus) {
  auto reply = sign_in();
  opened_link();
  // Cancelling answers null; the status comes back through the pending sign-in's own reply.
  EXPECT_EQ(to_json(call("account_cancel_sign_in").value), "null");
  Reply r = reply.get();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(r.value), SIGNED_OUT);
  // The cancelled sign-in still announces signin-changed once, but it wakes no uploads and shows
  // no window.
  EXPECT_EQ(events("signin-changed").size(), 1u);
  EXPECT_FALSE(app_->kick->notify_uploads.has_pending());
  for (const auto& line : lines()) EXPECT_FALSE(line.starts_with(R"({"shell":"show")")) << line;
  // Nothing pending now: a second cancel changes nothing.
  EXPECT_EQ(to_json(call("account_cancel_sign_in").value), "null");
}

TEST_F(AccountCommands, ASignInWithoutBattleTagWakesNothing) {
  // An empty battletag from the site is saved as none and reported as null.
  site_.on_token(test::FakeSite::issued("token-1", "player@example.org", ""));
  auto reply = sign_in();
  ASSERT_TRUE(browse().has_value());
  Reply r = reply.get();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(r.value), R"({"signedIn":true,"email":"player@example.org","battletag":null})");
  EXPECT_FALSE(app_->kick->signed_in.get());
  EXPECT_FALSE(app_->kick->notify_uploads.has_pending());
  EXPECT_EQ(events("signin-changed").size(), 1u);
}

// The fake site issues token-1. Signing in over a saved token-1 sends no revoke, but over
// old-token it revokes the old token by its bearer header.
TEST_F(AccountCommands, SigningInAgainRevokesOnlyADifferentToken) {
  for (const char* saved_token : {"token-1", "old-token"}) {
    save(saved_token);
    // The request log is cleared each round, so only this sign-in's revokes are counted.
    site_.server().clear_log();
    auto reply = sign_in();
    ASSERT_TRUE(browse().has_value());
    ASSERT_TRUE(reply.get().ok);
    auto revoked = site_.requests_to("/api/app/signout");
    if (std::string_view(saved_token) == "token-1") {
      EXPECT_TRUE(revoked.empty());
    } else {
      ASSERT_EQ(revoked.size(), 1u);
      EXPECT_EQ(revoked[0].header("Authorization"), "Bearer old-token");
    }
  }
}

TEST_F(AccountCommands, SignOutRevokesRemovesAndAnnounces) {
  save("token-9");
  ::testing::internal::CaptureStderr();
  Reply r = call("account_sign_out");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(r.value), SIGNED_OUT);
  auto revoked = site_.requests_to("/api/app/signout");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].header("Authorization"), "Bearer token-9");
  // The revoke carries no version header.
  EXPECT_FALSE(revoked[0].header("X-Quorvane-Version"));
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  EXPECT_EQ(events("signin-changed").size(), 1u);
  // Each sign-out bumps the generation, here from 0 to 1.
  EXPECT_EQ(app_->account->sign_out_generation.load(), 1u);
}

TEST_F(AccountCommands, AFileOfAnotherSiteIsRemovedWithoutSendingItsToken) {
  // The file names another site, so sign-out deletes it locally without sending its token
  // anywhere.
  write_text(account_file(),
             R"({"token":"elsewhere","email":"e","savedAt":1,"site":"https://other.example"})");
  // A 500 revoke answer is queued here, but no revoke request may be sent at all.
  site_.on_signout(test::Reply{500, ""});
  Reply r = call("account_sign_out");
  EXPECT_EQ(to_json(r.value), SIGNED_OUT);
  EXPECT_TRUE(site_.requests_to("/api/app/signout").empty());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
}

TEST_F(AccountCommands, SigningOutWhileTheBrowserIsOpenEndsTheSignIn) {
  auto reply = sign_in();
  opened_link();
  // Signing out ends the pending sign-in, and both replies report signed out.
  EXPECT_EQ(to_json(call("account_sign_out").value), SIGNED_OUT);
  Reply r = reply.get();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(r.value), SIGNED_OUT);
  EXPECT_TRUE(app_->account->cancel_slot.empty());
}

// Each case shows how the site's answer to the account check changes the saved account. A 401
// signs out. An identity rewrites the email and battletag, keeping the old email when the new one
// is empty and clearing a missing battletag. Server errors and malformed answers keep the file and
// only log.
TEST_F(AccountCommands, TheAccountCheckFollowsTheSite) {
  struct Case {
    std::string name;
    test::Reply answer;
    std::optional<std::string> file;  // what account_status then answers; none: signed out
    std::size_t events;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"unchanged", test::FakeSite::identity("player@example.org", "Player#1234"),
       std::string(SIGNED_IN), 0, ""},
      {"401", test::Reply{401, ""}, std::nullopt, 1, ""},
      {"empty email keeps it, no battletag clears it", test::Reply{200, R"({"email":""})"},
       R"({"signedIn":true,"email":"player@example.org","battletag":null})", 1, ""},
      {"new e-mail", test::FakeSite::identity("new@example.org", "Player#1234"),
       R"({"signedIn":true,"email":"new@example.org","battletag":"Player#1234"})", 1, ""},
      {"503", test::Reply{503, ""}, std::string(SIGNED_IN), 0,
       "account check: 503 Service Unavailable\n"},
      {"not an identity", test::Reply{200, R"({"email":5})"}, std::string(SIGNED_IN), 0,
       "account check: invalid type for `email`, expected a string\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save("token-1");
    site_.on_account(c.answer);
    clear_lines();
    ::testing::internal::CaptureStderr();
    runtime_->run_sync(account::account_check(*app_->account, host()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(to_json(call("account_status").value), c.file ? *c.file : std::string(SIGNED_OUT));
    EXPECT_EQ(events("signin-changed").size(), c.events);
    // Every check, whatever its outcome, sends the saved token as a bearer header.
    EXPECT_EQ(site_.requests_to("/api/app/account").back().header("Authorization"),
              "Bearer token-1");
  }
}

TEST_F(AccountCommands, TheTokenNeverTravelsInTheClearOffTheMachine) {
  save("secret-token");
  // Same file, but the process now runs against a plain-http address of another machine.
  const std::string text = read_text(account_file());
  // A plain-http address in a documentation range stands for another machine; both the base
  // address and the file's site field are moved there.
  app_->account->site_base_url = "http://192.0.2.1:8080";
  std::string moved = text;
  moved.replace(moved.find(site_.base_url()), site_.base_url().size(), "http://192.0.2.1:8080");
  write_text(account_file(), moved);
  ::testing::internal::CaptureStderr();
  runtime_->run_sync(account::account_check(*app_->account, host()));
  Reply r = call("account_sign_out");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Both the check and the sign-out refuse to send the token and log one line each, and the token
  // itself never appears in the log.
  EXPECT_EQ(err,
            "account check: refused to send the sign-in token to this address\n"
            "account sign-out: refused to send the sign-in token to this address\n");
  EXPECT_EQ(err.find("secret-token"), std::string::npos);
  // A refused revoke still ends in a successful sign-out reply.
  EXPECT_TRUE(r.ok);
}

}  // namespace
}  // namespace quorvane::app
