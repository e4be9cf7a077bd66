/*
 * Drives refresh_forever_members against the fixture's fake site and checks what it does through
 * the logged requests, captured standard error and the returned list. The checks cover how slugs
 * are batched, which slugs are rejected before sending, how slugs an answer leaves pending are
 * asked for again, when a run gives up, and how failed calls set RefreshStop. Each test installs a
 * members handler on site_, runs the coroutine to completion with runtime_.run_sync, then compares
 * member_batches(), the delivered slugs and stop_ with expected values.
 */
#include "forever/members.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "forever/site_fixture.h"

namespace quorvane::forever {
namespace {

using namespace testing;
using quorvane::test::LoggedRequest;
using quorvane::test::Reply;

// One RefreshStop lives across every run in a test, so a stop recorded by one run is still set for
// the next one, as PausedKeepsWhatCameAndSendsNothingMore relies on.
class Members : public SiteFixture {
 protected:
  // Runs one refresh to completion. Region defaults to eu, which is the region the expected log
  // lines and request bodies assume.
  std::vector<DeliveredMember> run(std::vector<std::string> slugs, bool fresh = false,
                                   std::string region = "eu") {
    return runtime_.run_sync(
        refresh_forever_members(runtime_, session(), region, std::move(slugs), fresh, stop_));
  }
  // Keeps delivery order, so comparing against the input checks order as well as content.
  static std::vector<std::string> slugs_of(const std::vector<DeliveredMember>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.slug);
    return out;
  }

  RefreshStop stop_;
};

// Builds n consecutive fixture slugs starting at index from; for example, first_slugs(50, 200)
// gives nth_slug(200) through nth_slug(249).
std::vector<std::string> first_slugs(std::size_t n, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < from + n; ++i) out.push_back(nth_slug(i));
  return out;
}

// 250 slugs must go out as batches of 100, 100 and 50 in their given order. With every one
// delivered, the stop value stays NONE.
TEST_F(Members, BatchesOfAHundredInOrder) {
  site_.on_members([](const LoggedRequest& r) { return members_answer(r); });
  auto all = first_slugs(250);
  auto delivered = run(all);
  EXPECT_EQ(member_batches(),
            (std::vector{first_slugs(100), first_slugs(100, 100), first_slugs(50, 200)}));
  EXPECT_EQ(slugs_of(delivered), all);
  EXPECT_EQ(stop_.value(), RefreshStop::NONE);
}

// Malformed slugs are logged one per line, with control bytes escaped as \x1b, and left out of the
// body. The 65-character slug appears twice in the input but only once in the body, so a repeated
// valid slug is sent once.
TEST_F(Members, BodyAndSlugsThatAreNeverSent) {
  const std::string longest = std::string(32, 'a') + "-" + std::string(32, 'b');
  site_.on_members([](const LoggedRequest& r) { return members_answer(r); });
  ::testing::internal::CaptureStderr();
  run({"Thrall-ragefire", "thrall2-ragefire", "thrall ragefire", "thrall-", longest, "ab-cd",
       longest, "x-\x1b"},
      false, "us");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "forever member us/Thrall-ragefire: not a Forever slug\n"
            "forever member us/thrall2-ragefire: not a Forever slug\n"
            "forever member us/thrall ragefire: not a Forever slug\n"
            "forever member us/thrall-: not a Forever slug\n"
            "forever member us/x-\\x1b: not a Forever slug\n");
  auto requests = site_.requests_to("/api/app/forever/members");
  ASSERT_EQ(requests.size(), 1u);
  // With fresh false the body carries only characters and region, with no fresh key.
  EXPECT_EQ(requests[0].body, R"({"characters":[")" + longest + R"(","ab-cd"],"region":"us"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  // This call is expected to carry no version header at all.
  EXPECT_FALSE(requests[0].header("X-Quorvane-Version").has_value());

  // Clearing the log isolates the second run. Its body adds a fresh list repeating the slugs, and
  // the region falls back to the default eu.
  site_.server().clear_log();
  run({"ab-cd"}, true);
  EXPECT_EQ(site_.requests_to("/api/app/forever/members").at(0).body,
            R"({"characters":["ab-cd"],"fresh":["ab-cd"],"region":"eu"})");
}

// The first answer leaves the first two slugs pending. The next batch must start with those two,
// followed by the 50 slugs not yet sent, and all 150 must end up delivered.
TEST_F(Members, PendingSlugsGoBackToTheFront) {
  std::atomic<int> calls{0};
  site_.on_members([&](const LoggedRequest& r) {
    return calls++ == 0 ? members_answer(r, {nth_slug(0), nth_slug(1)}) : members_answer(r);
  });
  auto delivered = run(first_slugs(150));
  std::vector<std::string> second = first_slugs(2);
  for (auto& s : first_slugs(50, 100)) second.push_back(s);
  EXPECT_EQ(member_batches(), (std::vector{first_slugs(100), second}));
  EXPECT_EQ(delivered.size(), 150u);
}

// Three requests in a row that deliver nothing end the run with a log line counting what is left,
// and any delivery restarts the count. For example, PPFPPP stops after six requests: F delivers
// one slug, so the line reports 99 left.
TEST_F(Members, ThreeRequestsWithoutProgressEndTheRun) {
  // Per request: 'P' everything pending, 'D' everything delivered, 'F' the first slug delivered
  // and the rest pending (progress, so the count starts anew).
  struct Case {
    std::string script;
    std::string err;
  };
  const Case cases[] = {
      {"PPP",
       "forever members eu: 100 left for the next refresh after 3 requests without progress\n"},
      {"PPD", ""},
      {"PPFPPP",
       "forever members eu: 99 left for the next refresh after 3 requests without progress\n"},
  };
  for (const auto& c : cases) {
    site_.server().clear_log();
    std::atomic<std::size_t> calls{0};
    site_.on_members([&](const LoggedRequest& r) {
      const std::size_t n = calls++;
      // Steps past the end of the script deliver everything, so a run that has not stopped
      // finishes on the next request.
      const char step = n < c.script.size() ? c.script[n] : 'D';
      std::set<std::string> pending;
      if (step != 'D') {
        // Reads back which slugs this request asked for, so the answer can mark exactly those as
        // pending.
        auto body = base::parse_json(r.body);
        for (const auto& s : *body->get_list("characters")) pending.emplace(s.as_string());
        // F makes progress by delivering only the first slug that was asked for.
        if (step == 'F')
          pending.erase(std::string(body->get_list("characters")->front().as_string()));
      }
      return members_answer(r, pending);
    });
    ::testing::internal::CaptureStderr();
    run(first_slugs(100));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.script;
    const auto batches = member_batches();
    // The request count equals the script length, because each run either stops after its third
    // request without progress or finishes on the step that delivers.
    EXPECT_EQ(batches.size(), c.script.size()) << c.script;
    // After an answer with everything pending the same slugs are asked for again, in order.
    EXPECT_EQ(batches.at(1), first_slugs(100));
    EXPECT_EQ(batches.at(2), first_slugs(100));
  }
}

// An answer built with the paused flag keeps its 100 delivered members, sends none of the other
// 150 slugs, and sets ASKED_TO_WAIT. Because stop_ stays set, the next run sends no request at
// all.
TEST_F(Members, PausedKeepsWhatCameAndSendsNothingMore) {
  site_.on_members([](const LoggedRequest& r) { return members_answer(r, {}, true); });
  auto delivered = run(first_slugs(250));
  EXPECT_EQ(delivered.size(), 100u);
  EXPECT_EQ(member_batches().size(), 1u);
  EXPECT_EQ(stop_.value(), RefreshStop::ASKED_TO_WAIT);

  site_.server().clear_log();
  run(first_slugs(3));
  EXPECT_TRUE(member_batches().empty());
}

// One 200 answer mixes entry kinds: a good member, a not_found error, an unreadable fetchedAt, an
// entry for zz-zz that was never asked for, a failed list holding a number, and pending given as a
// string. Only ab-cd is delivered. The unreadable entry is logged by its slug, a summary line
// counts 2 failed, and no second request is made.
TEST_F(Members, NotFoundUnreadableAndStrayEntries) {
  const std::string good = quorvane::test::FakeSite::member_json("eu", "ab-cd");
  site_.on_members(
      Reply{200, R"({"members":{"ab-cd":)" + good +
                     R"(,"ef-gh":{"error":"not_found"},"ij-kl":{"fetchedAt":"soon"},"zz-zz":)" +
                     good + R"(},"failed":["mn-op","zz-zz",7],"pending":"ab-cd"})"});
  ::testing::internal::CaptureStderr();
  auto delivered = run({"ab-cd", "ef-gh", "ij-kl", "mn-op"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slugs_of(delivered), std::vector<std::string>{"ab-cd"});
  EXPECT_TRUE(err.starts_with("forever member ij-kl: ")) << err;
  EXPECT_TRUE(err.ends_with("\nforever members eu: 2 failed, trying again next refresh\n")) << err;
  EXPECT_EQ(member_batches().size(), 1u);
}

// Maps call outcomes to stop values. 401 and 429 set the stop silently, 404 is silent and leaves
// NONE, 500 logs its status and error code, and an unreadable 200 logs a message whose tail is
// only checked to be non-empty.
TEST_F(Members, FailedCallsAndTheStopValue) {
  struct Case {
    Reply reply;
    std::uint8_t stop;
    std::string err;
  };
  const Case cases[] = {
      {Reply{401, ""}, RefreshStop::SIGNED_OUT, ""},
      {Reply{429, ""}, RefreshStop::ASKED_TO_WAIT, ""},
      {Reply{404, ""}, RefreshStop::NONE, ""},
      {Reply{500, R"({"error":{"code":"boom"}})"}, RefreshStop::NONE,
       "forever members eu (1): 500 boom\n"},
      {Reply{200, "not json"}, RefreshStop::NONE, "forever members eu (1): "},
  };
  for (const auto& c : cases) {
    site_.server().clear_log();
    site_.on_members(c.reply);
    // A fresh RefreshStop for each case, so a stop recorded in one case cannot block the call in
    // the next.
    RefreshStop stop;
    ::testing::internal::CaptureStderr();
    runtime_.run_sync(refresh_forever_members(runtime_, session(), "eu", {"ab-cd"}, false, stop));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stop.value(), c.stop) << c.reply.status;
    if (c.reply.status == 200) {
      // The size check requires some text between the expected prefix and the final newline.
      EXPECT_TRUE(err.starts_with(c.err) && err.size() > c.err.size() + 1) << err;
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
}

}  // namespace
}  // namespace quorvane::forever
