/*
 * Tests the account module, from the URL and key helpers up to whole browser sign-ins. Pure
 * helpers are checked against case tables, and AccountFile drives the saved-record functions in a
 * temporary folder. SignInFlow runs sign_in on its own thread through run_sync against a FakeSite.
 * It uses a ManualClock that the test advances, and an open_link hook that records each page
 * address instead of opening a browser. Because the coroutine runs on another thread, the tests
 * synchronize by polling the recorded links, the site's request log and the clock's sleeper count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "account/account_check.h"
#include "account/account_log.h"
#include "account/saved.h"
#include "account/sign_in.h"
#include "account/sign_out.h"
#include "account/site.h"
#include "base/json.h"
#include "handoff/handoff.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "runtime/test_loop.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_site.h"
#include "tests/support/test_files.h"

namespace quorvane::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SiteBaseUrl, OverridesThatPassAndThoseThatFallBack) {
  const std::string built_in(BUILT_IN_SITE_URL);
  struct Case {
    std::optional<std::string_view> env;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, built_in},
      {"  https://staging.example.org//  ", "https://staging.example.org"},
      {"https://example.org/base/", "https://example.org/base"},
      {"https://", built_in},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"http://localhost", built_in},
      {"http://127.0.0.1", built_in},
      {"HTTPS://example.org", built_in},
      {"http://example.org:80", built_in},
      {"http://localhost:@example.org", built_in},
      {"ftp://example.org", built_in},
      {"", built_in},
      {"https://example.org\xff", built_in},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_base_url_from(c.env), c.expected) << (c.env ? *c.env : "(unset)");
  }
}

TEST(HashedKey, TrimsLowerCasesAndKeepsHalfTheDigest) {
  EXPECT_EQ(hashed_key("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(hashed_key(" \u3000ABC\n"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(hashed_key("\u00C9"), hashed_key("\u00E9"));  // full Unicode lower-casing
}

TEST(SiteRequest, CarriesTheTokenOnlyWhereItMayGo) {
  SiteSession session{"https://example.org", "tok", nullptr};
  auto request = site_request(session, "POST", "/api/app/uploads");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->url, "https://example.org/api/app/uploads");
  // Exactly two headers, in this order: the bearer token first, then the version header.
  ASSERT_EQ(request->headers.size(), 2u);
  EXPECT_EQ(request->headers[0].name, "Authorization");
  EXPECT_EQ(request->headers[0].value, "Bearer tok");
  EXPECT_EQ(request->headers[1].name, "X-Quorvane-Version");
  EXPECT_EQ(request->headers[1].value, "0.1.17");

  struct Case {
    std::string_view site, path;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9", "/api/app/account", true},
      {"http://example.org", "/api/app/account", false},  // plain http off the machine
      {"https://example.org", "@evil.example/x", false},  // a path that changes the host
      {"https://example.org", ".evil.example/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bearer_request(c.site, "tok", "GET", c.path).has_value(), c.allowed)
        << c.site << c.path;
  }
}

// The account file, through a real Account state on a temporary folder.
class AccountFile : public ::testing::Test {
 protected:
  // No client is set because only the file functions run here. The base URL must equal the
  // records' "site" member, or every load reads as signed out.
  void SetUp() override {
    account_.account_path = dir_ / "account.json";
    account_.site_base_url = "https://quorvane.app";
  }
  void write(std::string_view text) { std::ofstream(account_.account_path) << text; }

  quorvane::test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  Account account_;
};

// The quote in the token checks JSON escaping. The expected text pins the key order, the two-space
// indent, null for a missing BattleTag and the absence of a trailing newline. The mode must be
// exactly owner read and write.
TEST_F(AccountFile, WrittenFormAndModeAndItReadsBack) {
  Saved saved{"t\"1", "p@example.org", std::nullopt, 1700000000, "https://quorvane.app"};
  ASSERT_TRUE(save_account(account_, saved).has_value());
  std::ifstream in(account_.account_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "{\n  \"token\": \"t\\\"1\",\n  \"email\": \"p@example.org\",\n  \"battletag\": null,\n"
            "  \"savedAt\": 1700000000,\n  \"site\": \"https://quorvane.app\"\n}");
  EXPECT_EQ(fs::status(account_.account_path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(load_saved_account(account_), saved);
}

TEST_F(AccountFile, WhatCountsAsSignedIn) {
  struct Case {
    const char* text;
    std::optional<SignInStatus> status;  // none: signed out
  };
  const std::string site = R"(,"site":"https://quorvane.app")";
  auto with_site = [&](std::string body) { return "{" + body + site + "}"; };
  // An empty BattleTag is reported as "" here because account_summary does not drop it. Unknown
  // keys and surrounding whitespace are accepted. An empty token or e-mail, a savedAt that is
  // negative, fractional or quoted, a repeated key, trailing text, and a missing or different site
  // all read as signed out.
  const std::vector<std::pair<std::string, SignInStatus>> cases = {
      {with_site(R"("token":"t","email":"e","battletag":"B#1","savedAt":1)"), {true, "e", "B#1"}},
      {with_site(R"("token":"t","email":"e","savedAt":1)"), {true, "e", std::nullopt}},
      {with_site(R"("token":"t","email":"e","battletag":"","savedAt":1)"), {true, "e", ""}},
      {with_site(R"("token":"t","email":"e","savedAt":1,"extra":[1])"), {true, "e", {}}},
      {"  " + with_site(R"("token":"t","email":"e","savedAt":1)") + "\n", {true, "e", {}}},
      {with_site(R"("token":"","email":"e","savedAt":1)"), {}},
      {with_site(R"("token":"t","email":"","savedAt":1)"), {}},
      {with_site(R"("token":"t","email":"e","savedAt":-1)"), {}},
      {with_site(R"("token":"t","email":"e","savedAt":1.5)"), {}},
      {with_site(R"("token":"t","email":"e","savedAt":"1")"), {}},
      {with_site(R"("token":"t","token":"t","email":"e","savedAt":1)"), {}},
      {with_site(R"("token":"t","email":"e","savedAt":1)") + "x", {}},
      {R"({"token":"t","email":"e","savedAt":1})", {}},  // no site
      {R"({"token":"t","email":"e","savedAt":1,"site":"https://other.example"})", {}},
  };
  for (const auto& [text, status] : cases) {
    write(text);
    EXPECT_EQ(account_summary(account_), status) << text;
    EXPECT_TRUE(fs::exists(account_.account_path)) << "never repaired nor deleted";
  }
  fs::remove(account_.account_path);
  // A missing file gives the default status, which serializes with null e-mail and BattleTag.
  EXPECT_EQ(account_summary(account_), SignInStatus{});
  EXPECT_EQ(base::to_json(sign_in_status_value(SignInStatus{})),
            R"({"signedIn":false,"email":null,"battletag":null})");
}

// A record without a BattleTag counts as signed in for the status but yields no upload session.
// With a tag, the session's account_key is the hashed key of the e-mail, so " ABC " keys the same
// as "abc" above.
TEST_F(AccountFile, SessionsNeedABattleTag) {
  write(
      R"({"token":"t","email":" ABC ","battletag":null,"savedAt":1,"site":"https://quorvane.app"})");
  EXPECT_TRUE(account_summary(account_).signed_in);
  EXPECT_FALSE(session_from_account(account_).has_value());
  write(
      R"({"token":"t","email":" ABC ","battletag":"B#1","savedAt":1,"site":"https://quorvane.app"})");
  auto session = session_from_account(account_);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->account_key, "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(session->token, "t");
  EXPECT_TRUE(api_session(account_).has_value());
}

// Sign-in through the module alone, on a clock the test moves.
class SignInFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    account_.account_path = dir_ / "account.json";
    account_.site_base_url = site_.base_url();
    account_.client = std::make_shared<net::HttpClient>();
    host_.runtime = &runtime_;
    // The hook runs on the sign-in's thread while wait_for_link reads on the test thread, hence
    // the mutex.
    host_.open_link = [this](std::string_view url) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      links_.emplace_back(url);
      return {};
    };
    host_.emit = [](std::string_view, const base::Value&) {};
  }

  std::future<std::expected<SignInEnd, std::string>> start(SignInOptions options = {}) {
    options.preferred_port = 0;
    // run_sync runs on a thread of its own so the test thread stays free to move the clock and
    // play the browser.
    return std::async(std::launch::async, [this, options] {
      return runtime_.run_sync(sign_in(account_, host_, options));
    });
  }
  // n is 1-based. The loop polls every millisecond with no limit, so a sign-in that never opens
  // its page hangs the test.
  std::string wait_for_link(std::size_t n) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (links_.size() >= n) return links_[n - 1];
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  test::FakeSite site_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  runtime::Runtime runtime_{clock_};
  quorvane::test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  Account account_;
  AccountHost host_;
  std::mutex mutex_;
  std::vector<std::string> links_;
};

TEST_F(SignInFlow, NoAnswerWithinTheLimitEndsTheSignIn) {
  auto ended = start();
  wait_for_link(1);
  while (clock_->sleepers() == 0) std::this_thread::sleep_for(1ms);
  ::testing::internal::CaptureStderr();
  clock_->advance(600s);
  auto result = ended.get();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "account sign-in: no answer in 10 minutes\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DIDNT_FINISH);
  EXPECT_TRUE(account_.cancel_slot.empty());
  EXPECT_FALSE(fs::exists(account_.account_path));
}

TEST_F(SignInFlow, AnOlderSignInThatEndsLateLeavesTheNewerOneArmed) {
  auto first = start();
  wait_for_link(1);
  auto second = start();
  const std::string page = wait_for_link(2);
  // Starting the second sign-in ended the first as Cancelled. The first's late disarm must not
  // clear the slot that now holds the second's signal.
  auto first_end = first.get();
  ASSERT_TRUE(first_end.has_value());
  EXPECT_EQ(*first_end, SignInEnd::Cancelled);
  EXPECT_FALSE(account_.cancel_slot.empty()) << "the second sign-in is still cancellable";

  auto visit = test::follow_sign_in(page);
  ASSERT_TRUE(visit.has_value()) << visit.error();
  auto second_end = second.get();
  ASSERT_TRUE(second_end.has_value()) << second_end.error();
  EXPECT_EQ(*second_end, SignInEnd::SignedIn);
  EXPECT_EQ(account_summary(account_).email, "player@example.org");
}

// The site issues the token only after the sign-in has ended: whatever ended it, the token is
// revoked, the sign-in's answer does not wait for the site, and the file keeps what it held.
TEST_F(SignInFlow, ATokenIssuedAfterTheSignInEndedIsRevoked) {
  // The old record is saved before each case, so there is a token to revoke on sign-out and a file
  // text to compare afterwards.
  const Saved old{"old-token", "player@example.org", "Player#1234", 1, site_.base_url()};
  struct Case {
    const char* name;
    std::function<void()> end_it;
    std::expected<SignInEnd, std::string> result;
    std::vector<std::string> revoked;  // in order
    bool file_kept;                    // false: the sign-out removed it
    std::string log;
  };
  // Cancel and the time limit revoke only the new token and keep the file. Sign-out revokes the
  // old token first, as its own request, then the new one, and removes the file.
  const Case cases[] = {
      {"cancel",
       [&] { handoff::cancel_pending_sign_in(account_.cancel_slot); },
       SignInEnd::Cancelled,
       {"Bearer new-token"},
       true,
       ""},
      {"sign-out",
       [&] { runtime_.run_sync(sign_out(account_, host_)); },
       SignInEnd::Cancelled,
       {"Bearer old-token", "Bearer new-token"},
       false,
       ""},
      {"time limit",
       [&] { clock_->advance(600s); },
       std::unexpected(std::string(DIDNT_FINISH)),
       {"Bearer new-token"},
       true,
       "account sign-in: no answer in 10 minutes\n"},
  };
  std::size_t links = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_account(account_, old).has_value());
    const std::string file = quorvane::test::read_text(account_.account_path);
    site_.server().clear_log();
    std::promise<void> ended_first;
    auto issue = ended_first.get_future().share();
    // The token handler blocks until ended_first is set, so the site issues the token only after
    // c.end_it() has ended the sign-in.
    site_.on_token([issue](const test::LoggedRequest&) {
      issue.wait();
      return test::FakeSite::issued("new-token", "player@example.org", "Player#1234");
    });

    ::testing::internal::CaptureStderr();
    auto ended = start();
    const std::string page = wait_for_link(++links);
    auto browser = std::async(std::launch::async, [&] { return test::follow_sign_in(page); });
    while (site_.requests_to("/api/app/token").empty()) std::this_thread::sleep_for(1ms);
    while (clock_->sleepers() == 0) std::this_thread::sleep_for(1ms);
    c.end_it();
    // The answer comes at once; the bound only keeps a broken build from hanging.
    const bool at_once = ended.wait_for(20s) == std::future_status::ready;
    // The token is released only after the answer was checked, so a sign-in that waited on the
    // site would fail at_once.
    ended_first.set_value();
    auto result = ended.get();
    browser.wait();
    // Revocations run as tasks of their own and may reach the site after the result, so the test
    // waits until the expected count has arrived.
    ASSERT_TRUE(runtime::test::eventually(
        [&] { return site_.requests_to("/api/app/signout").size() >= c.revoked.size(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);

    EXPECT_TRUE(at_once);
    EXPECT_EQ(result, c.result);
    std::vector<std::string> revoked;
    // Collects the Authorization headers in arrival order, which is the order the case expects.
    for (const auto& r : site_.requests_to("/api/app/signout")) {
      revoked.push_back(r.header("Authorization").value_or(""));
    }
    EXPECT_EQ(revoked, c.revoked);
    if (c.file_kept) {
      EXPECT_EQ(quorvane::test::read_text(account_.account_path), file);
    } else {
      EXPECT_FALSE(fs::exists(account_.account_path));
    }
    EXPECT_TRUE(account_.cancel_slot.empty());
  }
}

}  // namespace
}  // namespace quorvane::account
