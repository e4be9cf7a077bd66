/*
 * Tests sign-in and sign-out against a fake maker site, with a fake browser that runs on threads
 * of its own; the host fixture records the opened addresses, the events, the stored provider and
 * how many times the main window was shown. Each test drives a whole call through run or start and
 * then looks at the answer, the link file, the site's logged requests and the stderr log.
 * SignInOnManualClock swaps in a manual clock, so the ten-minute limit and the thirty-second call
 * limit are reached by advancing time rather than by waiting.
 */
#include "ai/chatgpt_sign_in.h"

#include <gtest/gtest.h>

#include <thread>

#include "ai/host_for_test.h"
#include "ai/link.h"
#include "handoff/handoff.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_maker_site.h"
#include "tests/support/fake_site.h"

namespace quorvane::ai {
namespace {

using namespace std::chrono_literals;
using testing::permission_bits;

class SignIn : public testing::HostFixture {
 protected:
  // The real clock by default; SignInOnManualClock passes a manual one instead.
  explicit SignIn(std::shared_ptr<runtime::Clock> clock = runtime::system_clock())
      : HostFixture(std::move(clock)) {
    // Every request for the chatgpt provider now goes to the fake site.
    auth_.bases.replace(AiProvider::ChatGpt, site_.base_url());
  }
  ~SignIn() override {
    // Browser threads are joined first, so none is still visiting while the fixture is taken
    // apart.
    for (auto& t : browsers_) t.join();
    // The client's kept-alive connections go first, so the fake site stops at once.
    auth_.client.reset();
  }
  // The player's browser: presses the connect page's button, on a thread of its own.
  void browse_and_allow() {
    // Each address the sign-in opens is visited on its own thread, so the visit and the running
    // sign-in can proceed together.
    set_browser([this](std::string url) {
      browsers_.emplace_back([this, url] {
        auto visit = test::follow_sign_in(url);
        std::lock_guard lock(visit_mutex_);
        // Keeps the page of the latest visit, or the failure text, for browser_page.
        visit_ = visit ? visit->body : "browser failed: " + visit.error();
      });
    });
  }
  std::string browser_page() {
    // Joining first means the text read belongs to finished visits.
    for (auto& t : browsers_) t.join();
    browsers_.clear();
    std::lock_guard lock(visit_mutex_);
    return visit_;
  }

  test::FakeMakerSite site_;
  std::vector<std::thread> browsers_;
  std::mutex visit_mutex_;
  std::string visit_;
};

TEST_F(SignIn, TheBrowserHandsBackACodeThatBecomesAPrivateLink) {
  browse_and_allow();
  auto signed_in = run(chatgpt_sign_in(host_, {.new_account = true}));
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
  EXPECT_EQ(signed_in->provider, AiProvider::ChatGpt);
  EXPECT_TRUE(signed_in->ready);
  EXPECT_NE(browser_page().find("Zelvik is connected"), std::string::npos);

  auto link = load_link(auth_.chatgpt_dir);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->token, test::FakeMakerSite::TOKEN);
  EXPECT_EQ(link->email, "player@example.org");
  EXPECT_EQ(link->name, "Player");
  EXPECT_TRUE(link->sharing);
  // The link file must be readable and writable by its owner only.
  EXPECT_EQ(permission_bits(auth_.chatgpt_dir / LINK_FILE_NAME), 0600u);

  const auto page = test::parse_query(opened().at(0).substr(opened().at(0).find('?') + 1));
  EXPECT_TRUE(opened().at(0).starts_with(site_.base_url() + "/api/chatgpt/connect?state="));
  EXPECT_EQ(page.at("fresh"), "1");
  // The address carries the challenge, and below the verifier sent in the exchange must turn back
  // into that same challenge.
  EXPECT_EQ(page.at("challenge").size(), 43u);
  auto exchange = site_.requests_to("/api/app/token");
  ASSERT_EQ(exchange.size(), 1u);
  auto body = base::parse_json(exchange[0].body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body->get_string("code"), test::FakeMakerSite::CODE);
  EXPECT_EQ(handoff::pkce_challenge(*body->get_string("verifier")), page.at("challenge"));

  EXPECT_EQ(provider(), "chatgpt");
  EXPECT_EQ(shown(), 1);
  ASSERT_EQ(events().size(), 1u);
  // Exactly one announcement, of a ready chatgpt provider.
  EXPECT_TRUE(events()[0].starts_with(R"(account-changed {"provider":"chatgpt","ready":true)"));
}

TEST_F(SignIn, EveryFailureIsASentenceAndLeavesNoLink) {
  // Each case gives the callback query (empty means a good state and code "c"), the site's token
  // reply and the sentence expected.
  struct Case {
    std::string name;
    test::FakeMakerSite::CallbackQuery query;  // none: the site's own
    test::Reply token;
    std::string sentence;
    bool browser_told_not_connected = true;
  };
  auto state_of = [](const std::map<std::string, std::string>& page) { return page.at("state"); };
  const test::Reply issued = test::FakeMakerSite::issued("tok", "e@example.org", true);
  const std::vector<Case> cases = {
      {"denied", [&](auto& p) { return "state=" + state_of(p) + "&error=denied"; }, issued,
       "You didn't allow Zelvik to connect. You can try again anytime."},
      {"other error", [&](auto& p) { return "state=" + state_of(p) + "&error=server"; }, issued,
       "Sign-in didn't finish. Try again."},
      {"state first", [](auto&) { return std::string("state=wrong&error=denied"); }, issued,
       "Sign-in didn't finish. Try again."},
      {"no code", [&](auto& p) { return "state=" + state_of(p); }, issued,
       "Sign-in didn't finish. Try again."},
      {"no chatgpt", nullptr, test::Reply{200, R"({"token":"tok"})"},
       "Sign-in didn't finish. Try again."},
      {"token twice", nullptr,
       test::Reply{200, R"({"token":"a","token":"b","chatgpt":{"sharing":true}})"},
       "Sign-in didn't finish. Try again."},
      {"token not visible ASCII", nullptr,
       test::Reply{200, R"({"token":"to k","chatgpt":{"sharing":true}})"},
       "Sign-in didn't finish. Try again."},
      {"refused", nullptr, test::Reply{500, "{}"}, "Sign-in didn't finish. Try again."},
      {"redirected", nullptr, test::Reply{307, "", "text/plain", {{"Location", "/api/app/token2"}}},
       "Sign-in didn't finish. Try again."},
  };
  browse_and_allow();
  for (const auto& c : cases) {
    // Cases with no query of their own pass the callback checks, so their failure comes from the
    // token exchange.
    site_.set_callback_query(c.query ? c.query : [&](auto& p) {
      return "state=" + state_of(p) + "&code=c";
    });
    site_.on_token(c.token);
    ::testing::internal::CaptureStderr();
    auto signed_in = run(chatgpt_sign_in(host_, {}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(signed_in.has_value()) << c.name;
    EXPECT_EQ(signed_in.error(), c.sentence) << c.name;
    EXPECT_NE(browser_page().find("Zelvik isn't connected"), std::string::npos) << c.name;
    EXPECT_FALSE(load_link(auth_.chatgpt_dir).has_value()) << c.name;
    EXPECT_FALSE(log.empty()) << c.name;
  }
  // The redirect's target is never requested.
  EXPECT_TRUE(site_.requests_to("/api/app/token2").empty());
  // No failure announces anything or selects a provider.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(provider(), std::nullopt);
}

TEST_F(SignIn, ABrowserThatCannotBeOpenedIsSaidAtOnce) {
  // A host whose browser never opens.
  host_.open_link = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no browser is registered"));
  };
  ::testing::internal::CaptureStderr();
  auto signing_in = start(chatgpt_sign_in(host_, {}));
  const bool at_once = signing_in.wait_for(10s) == std::future_status::ready;
  // A build that ignores the failure would wait out the ten minutes; the test does not.
  if (!at_once) handoff::cancel_pending_sign_in(auth_.cancel_slot);
  auto signed_in = signing_in.get();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sign-in browser: no browser is registered\n");
  EXPECT_TRUE(at_once);
  ASSERT_FALSE(signed_in.has_value());
  EXPECT_EQ(signed_in.error(), "Couldn't open your browser.");
  // The failure path disarms the cancel slot it armed.
  EXPECT_TRUE(auth_.cancel_slot.empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(provider(), std::nullopt);
}

TEST_F(SignIn, CancelEndsAWaitingSignIn) {
  auto signing_in = start(chatgpt_sign_in(host_, {}));
  // An opened address shows that the cancel has already been armed, so the cancel below has
  // something to reach.
  ASSERT_TRUE(runtime::test::eventually([&] { return !opened().empty(); }));
  handoff::cancel_pending_sign_in(auth_.cancel_slot);
  ASSERT_EQ(signing_in.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(signing_in.get().error(), "Sign-in cancelled.");
  // Nothing pending now: another cancel changes nothing.
  handoff::cancel_pending_sign_in(auth_.cancel_slot);
  EXPECT_TRUE(auth_.cancel_slot.empty());
}

TEST_F(SignIn, ANewerSignInEndsTheOlderOneAndSurvivesItsCleanUp) {
  auto older = start(chatgpt_sign_in(host_, {}));
  ASSERT_TRUE(runtime::test::eventually([&] { return opened().size() == 1; }));
  // Arming the newer sign-in cancels the older one.
  auto newer = start(chatgpt_sign_in(host_, {}));
  ASSERT_TRUE(runtime::test::eventually([&] { return opened().size() == 2; }));
  ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(older.get().error(), "Sign-in cancelled.");
  // The older one has cleaned up; the newer one still waits and can still be completed.
  EXPECT_FALSE(auth_.cancel_slot.empty());
  // The newer sign-in is completed through its own address, the second one opened.
  auto visit = test::follow_sign_in(opened().at(1));
  ASSERT_TRUE(visit.has_value()) << visit.error();
  ASSERT_EQ(newer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(newer.get().has_value());
}

class SignInOnManualClock : public SignIn {
 protected:
  SignInOnManualClock() : SignIn(std::make_shared<runtime::ManualClock>()) {}
  // The cast holds because the constructor always passes a ManualClock.
  runtime::ManualClock& clock() { return static_cast<runtime::ManualClock&>(*clock_); }
};

TEST_F(SignInOnManualClock, TheBrowserHasTenMinutes) {
  auto signing_in = start(chatgpt_sign_in(host_, {}));
  // Waiting for a sleeper keeps the clock from being advanced before the race has started its
  // timer.
  ASSERT_TRUE(runtime::test::eventually([&] { return clock().sleepers() > 0; }));
  // 599 s is one second short of the 600,000 ms default limit; the next second ends it.
  clock().advance(599s);
  EXPECT_EQ(signing_in.wait_for(100ms), std::future_status::timeout);
  clock().advance(1s);
  ASSERT_EQ(signing_in.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(signing_in.get().error(), "Sign-in took too long. Try again.");
}

TEST_F(SignInOnManualClock, ATokenExchangeWithoutAnAnswerEndsAfterThirtySeconds) {
  // An hour's delay means the exchange never gets its answer within its thirty-second limit.
  site_.on_token(test::Reply{.status = 200, .delay = 3600s});
  browse_and_allow();
  auto signing_in = start(chatgpt_sign_in(host_, {}));
  // The ten-minute wait and the exchange's own limit both sleep on the clock.
  ASSERT_TRUE(runtime::test::eventually([&] {
    // The time is advanced only once both sleepers exist and the exchange has really been sent.
    return clock().sleepers() >= 2 && !site_.requests_to("/api/app/token").empty();
  }));
  ::testing::internal::CaptureStderr();
  clock().advance(30s);
  ASSERT_EQ(signing_in.wait_for(10s), std::future_status::ready);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(signing_in.get().error(), "Can't reach Zelvik. Check your internet connection.");
  // The tab is still answered, with the not-connected page.
  EXPECT_NE(browser_page().find("Zelvik isn't connected"), std::string::npos);
}

class SignOut : public SignIn {
 protected:
  void link_with(std::string token) {
    // Saves a link holding the given token, with placeholder account facts and an issue time of 1.
    ASSERT_TRUE(save_link(auth_.chatgpt_dir, Link{std::move(token), "e", "n", true, 1}));
  }
};

TEST_F(SignOut, TheLinkGoesWhateverTheSiteSays) {
  struct Case {
    test::Reply reply;
    bool confirmed;
  };
  const Case cases[] = {
      {{200, R"({"revoked":true})"}, true},
      {{200, R"({"revoked":false})"}, false},
      {{200, R"({"revoked":"yes"})"}, false},
      {{200, "not json"}, false},
      {{401, ""}, true},
      {{500, R"({"revoked":true})"}, false},
      {{302, "", "text/plain", {{"Location", "/api/app/chatgpt/disconnect2"}}}, false},
  };
  for (const auto& c : cases) {
    // A token tied to each case's status lets the Authorization check show which request belongs
    // to which case.
    link_with("tok-" + std::to_string(c.reply.status));
    select("chatgpt");
    site_.on_disconnect(c.reply);
    site_.server().clear_log();
    auto out = run(chatgpt_sign_out(host_));
    ASSERT_TRUE(out.has_value()) << c.reply.body;
    EXPECT_EQ(*out, c.confirmed) << c.reply.body;
    EXPECT_FALSE(std::filesystem::exists(auth_.chatgpt_dir / LINK_FILE_NAME));
    EXPECT_EQ(provider(), std::nullopt);
    auto requests = site_.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-" + std::to_string(c.reply.status));
  }
}

TEST_F(SignOut, WithoutALinkNothingIsSentAndAnotherProviderStays) {
  select("gemini");
  auto out = run(chatgpt_sign_out(host_));
  // No link: true, no request sent, "gemini" kept, and still one event.
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out);
  EXPECT_TRUE(site_.server().requests().empty());
  EXPECT_EQ(provider(), "gemini");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(SignOut, AFailedSettingsSaveStillAnnouncesTheRemovedLink) {
  link_with("tok");
  select("chatgpt");
  // Makes the next settings save fail.
  break_settings_save();
  auto out = run(chatgpt_sign_out(host_));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Couldn't save your settings.");
  EXPECT_FALSE(load_link(auth_.chatgpt_dir).has_value());
  ASSERT_EQ(events().size(), 1u);
  // The event reports the link as gone even though the settings save failed.
  EXPECT_NE(events()[0].find(R"("connected":false)"), std::string::npos);
}

TEST_F(SignInOnManualClock, ASignOutWithoutAnAnswerEndsAfterThirtySecondsAndFreesTheLock) {
  ASSERT_TRUE(save_link(auth_.chatgpt_dir, Link{"tok", "e", "n", true, 1}));
  site_.on_disconnect(test::Reply{.status = 200, .delay = 3600s});
  auto signing_out = start(chatgpt_sign_out(host_));
  ASSERT_TRUE(runtime::test::eventually([&] { return clock().sleepers() > 0; }));
  ::testing::internal::CaptureStderr();
  clock().advance(30s);
  ASSERT_EQ(signing_out.wait_for(10s), std::future_status::ready);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(signing_out.get(), false);
  EXPECT_FALSE(load_link(auth_.chatgpt_dir).has_value());
  // After the time-out the sign-in lock is free again.
  EXPECT_TRUE(auth_.sign_in_lock.try_lock().has_value());
  // The token must not show up anywhere in the log.
  EXPECT_EQ(log.find("tok"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvane::ai
