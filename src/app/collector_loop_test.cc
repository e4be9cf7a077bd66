/*
 * Runs `run_collector_loop` on a manual clock with `CollectorSteps` whose steps only record, under
 * `mu_`, what they were asked, and answer from fields the test sets. A test seeds the schedule
 * file under the temp data folder, calls `start`, and then waits in `parked_at` until the loop
 * sleeps in its nth wait. It then moves the loop on with `clock_->advance` or `wake` and checks
 * the recorded calls, `kick_` and the schedule on disk. The `waiting` step is what lets
 * `parked_at` count the loop's waits.
 */
#include "app/collector_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "collector_schedule/schedule_file.h"
#include "collector_schedule/schedule_hash.h"
#include "collector_schedule/slots.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "runtime/test_loop.h"
#include "tests/support/test_files.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
namespace cs = collector_schedule;
using namespace std::chrono_literals;
using runtime::test::eventually;
using sightings::DeliveryOutcome;

// The manual clock's starting Unix time; every expected due time below is written as an offset
// from it.
constexpr std::uint64_t NOW = 1'700'000'000;
const std::string GAME = "C:\\Games\\WoW";
// The fake session's account key. `still_same_user` compares against it, and `hash()` mixes it
// with `GAME`, so it also fixes which schedule file the loop uses.
const std::string KEY = "0123456789abcdef0123456789abcdef";

// The loop on a manual clock with steps that only record what they were asked and answer what
// the test set. Steps run on the runtime's thread; everything they touch is behind `mu_`.
class CollectorLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<runtime::ManualClock>(NOW);
    // The runtime sleeps on the manual clock, so every wait the loop starts lasts until the test
    // advances the clock or notifies it.
    runtime_ = std::make_unique<runtime::Runtime>(clock_, 1, 2);
  }
  // The parked loop goes with the runtime, before the kick and the clock it waits on.
  void TearDown() override { runtime_.reset(); }

  CollectorSteps steps() {
    CollectorSteps s;
    s.settings = [this] {
      std::lock_guard lock(mu_);
      state::Settings settings;
      settings.share_sightings = share_;
      settings.sightings_choice_seen = true;
      return settings;
    };
    s.game_folder = [this] {
      std::lock_guard lock(mu_);
      return game_;
    };
    s.session = [this]() -> std::optional<account::ApiSession> {
      std::lock_guard lock(mu_);
      if (!signed_in_) return std::nullopt;
      // `token_` travels in the session, which is why the sign-out cases expect "token-1" to reach
      // `sign_out_if_token`.
      return account::ApiSession{"http://127.0.0.1:9", token_, nullptr, KEY};
    };
    s.data_dir = [this] { return dir_.path(); };
    s.refresh_sync_files = [this]() -> runtime::Task<void> {
      std::lock_guard lock(mu_);
      ++refreshes_;
      // A successful `try_lock` gives a temporary guard that releases at once. True here means the
      // loop called the refresh without holding the run lock, as the step takes that lock itself.
      refresh_saw_lock_free_ = kick_.run_lock.try_lock().has_value();
      co_return;
    };
    s.stored_status = [this](const fs::path& archive, const std::string& game,
                             const std::string& key) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      status_asks_.push_back(archive.string() + "|" + game + "|" + key);
      return stored_status_;
    };
    s.fetch_collector_json =
        [this](const account::ApiSession&, std::string_view name,
               std::string_view path) -> runtime::Task<std::expected<base::Value, std::string>> {
      std::lock_guard lock(mu_);
      fetches_.push_back(std::string(name) + " " + std::string(path));
      // An empty `policy_` makes the policy fetch fail, so the loop must carry on without a
      // policy.
      if (policy_.empty()) co_return std::unexpected(std::string("offline"));
      co_return *base::parse_json(policy_);
    };
    s.collect = [this](const CollectRequest& request)
        -> std::expected<sightings::CollectedSightings, std::string> {
      std::lock_guard lock(mu_);
      collects_.push_back(request);
      running_in_run_ = kick_.running.get();
      // The lock is held when `try_lock` fails. When it succeeds, the temporary guard releases it
      // immediately, so this probe never blocks the loop.
      lock_held_in_run_ = !kick_.run_lock.try_lock().has_value();
      if (!collect_error_.empty()) return std::unexpected(collect_error_);
      sightings::CollectedSightings gathered;
      // Two collections, so a trophy step that runs receives two sources, which `trophy_sources_`
      // records as {2}.
      gathered.collections.resize(2);
      return gathered;
    };
    s.deliver = [this](sightings::CollectedSightings&,
                       const CollectorRun& run) -> runtime::Task<DeliveryOutcome> {
      int notify = 0;
      DeliveryOutcome outcome;
      {
        std::lock_guard lock(mu_);
        deliveries_.push_back(run.now);
        // The values are copied under `mu_`, then the notifications and the `in_delivery_` hook
        // run after the lock is released, so the hook can call helpers that take `mu_` itself.
        notify = notify_in_delivery_;
        outcome = outcome_;
      }
      for (int i = 0; i < notify; ++i) kick_.notify_collector.notify();
      if (in_delivery_) in_delivery_();
      co_return outcome;
    };
    s.write_search_sync = [this](const fs::path& game, const fs::path& archive, bool share,
                                 std::uint64_t) {
      std::lock_guard lock(mu_);
      search_syncs_.push_back(game.string() + "|" + archive.string() + "|" +
                              (share ? "share" : "off"));
    };
    s.still_same_user = [this](const std::string& game, const account::ApiSession& session) {
      std::lock_guard lock(mu_);
      // Any change the test makes to sign-in, sharing or the game folder makes the loop's "still
      // this user" check fail.
      return signed_in_ && share_ && game_ == game && session.account_key == KEY;
    };
    s.upload_trophies = [this](std::span<const sightings::CollectionSource> sources,
                               const CollectorRun&) -> runtime::Task<collection::CollectionResult> {
      std::lock_guard lock(mu_);
      trophy_sources_.push_back(sources.size());
      co_return trophy_result_;
    };
    s.sign_out_if_token = [this](const std::string& rejected) -> runtime::Task<bool> {
      std::lock_guard lock(mu_);
      sign_outs_.push_back(rejected);
      co_return sign_out_answer_;
    };
    s.emit_signin_changed = [this] {
      std::lock_guard lock(mu_);
      ++signin_events_;
    };
    s.check_update = [this]() -> runtime::Task<void> {
      std::lock_guard lock(mu_);
      ++update_checks_;
      co_return;
    };
    s.emit_sync_status_changed = [this] {
      std::lock_guard lock(mu_);
      ++status_events_;
    };
    // Zero jitter keeps slot times and back-off delays exact, for example the 225 s retry and the
    // 43'200 s step.
    s.jitter = [](std::chrono::milliseconds) { return 0ms; };
    s.waiting = [this](std::chrono::seconds length) {
      std::lock_guard lock(mu_);
      waits_.push_back(length);
    };
    return s;
  }

  // The loop never returns, so it lives until `TearDown` destroys the runtime.
  void start() { runtime_->spawn(run_collector_loop(*runtime_, kick_, steps())); }

  // Waits until the loop has begun its `n`th wait and sleeps in it, so the clock can move.
  void parked_at(std::size_t n) {
    // The wait count alone is not enough, because `waiting` is told as a wait begins. One sleeper
    // on the clock shows the loop is actually asleep in that wait.
    const bool parked = eventually([&] {
      std::lock_guard lock(mu_);
      return waits_.size() >= n && clock_->sleepers() == 1;
    });
    ASSERT_TRUE(parked);
    std::lock_guard lock(mu_);
    // Exactly n, so an evaluation nobody expected also fails the test.
    ASSERT_EQ(waits_.size(), n);
  }
  std::chrono::seconds last_wait() {
    std::lock_guard lock(mu_);
    return waits_.back();
  }
  void wake() { kick_.notify_collector.notify(); }
  template <class F>
  auto with_lock(F f) {
    std::lock_guard lock(mu_);
    return f();
  }

  std::uint64_t hash() const { return cs::schedule_hash(GAME, KEY); }
  fs::path schedule_file() const { return cs::schedule_path(dir_.path() / "archive", hash()); }
  void put_schedule(const cs::Schedule& s) {
    ASSERT_TRUE(cs::save_schedule(schedule_file(), s).has_value());
  }
  cs::Schedule schedule() const {
    // On a read failure this reports the error text and compares a default `Schedule`, so the test
    // fails instead of throwing.
    auto read = cs::read_schedule(schedule_file());
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text);
    return read.value_or(cs::Schedule{});
  }

  test::TempDir dir_;
  std::shared_ptr<runtime::ManualClock> clock_;
  // The same kick the loop waits on. The test sets its flags, holds its lock and notifies it.
  state::Kick kick_;

  std::mutex mu_;
  bool signed_in_ = true;
  bool share_ = true;
  std::optional<std::string> game_ = GAME;
  std::string token_ = "token-1";
  std::optional<std::string> stored_status_;
  std::string policy_;
  std::string collect_error_;
  DeliveryOutcome outcome_ = DeliveryOutcome::Normal;
  collection::CollectionResult trophy_result_{DeliveryOutcome::Normal, std::nullopt};
  bool sign_out_answer_ = true;
  int notify_in_delivery_ = 0;
  // `deliver` reads this field outside `mu_`, so it may only be assigned while the loop is parked.
  std::function<void()> in_delivery_;  // set while the loop is parked

  std::vector<std::chrono::seconds> waits_;
  std::vector<CollectRequest> collects_;
  std::vector<std::uint64_t> deliveries_;
  std::vector<std::string> search_syncs_;
  std::vector<std::size_t> trophy_sources_;
  std::vector<std::string> sign_outs_;
  std::vector<std::string> fetches_;
  std::vector<std::string> status_asks_;
  int refreshes_ = 0;
  bool refresh_saw_lock_free_ = false;
  bool running_in_run_ = false;
  bool lock_held_in_run_ = false;
  int signin_events_ = 0;
  int update_checks_ = 0;
  int status_events_ = 0;

  // Declared last, so even without `TearDown` it is destroyed before the fields its steps touch.
  std::unique_ptr<runtime::Runtime> runtime_;
};

// With no schedule file, the loop writes `default_schedule(NOW, hash())` and only sleeps until
// that schedule is due. It fetches no policy and emits no status.
TEST_F(CollectorLoopTest, FirstStartWritesTheDefaultAndDoesNotRun) {
  start();
  parked_at(1);
  const cs::Schedule expected = cs::default_schedule(NOW, hash());
  EXPECT_EQ(test::read_text(schedule_file()), cs::schedule_json(expected));
  EXPECT_EQ(last_wait(), std::chrono::seconds(expected.due - NOW));
  with_lock([&] {
    EXPECT_TRUE(collects_.empty());
    EXPECT_TRUE(fetches_.empty());
    EXPECT_EQ(status_events_, 0);
  });
}

TEST_F(CollectorLoopTest, RunsAtEverySlotOfATwelveHourSchedule) {
  start();
  parked_at(1);
  std::uint64_t due = cs::default_schedule(NOW, hash()).due;
  for (std::size_t run = 1; run <= 4; ++run) {
    // Stop one second short of the slot, then give the loop 5 ms to run too early, which it must
    // not do.
    clock_->advance(std::chrono::seconds(due - clock_->now_unix_secs()) - 1s);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(with_lock([&] { return collects_.size(); }), run - 1) << "not before its slot";
    clock_->advance(1s);
    parked_at(run + 1);
    EXPECT_EQ(clock_->now_unix_secs(), due);
    const cs::Schedule s = schedule();
    EXPECT_EQ(s.last_success, due);
    // With zero jitter, each next slot lies exactly 12 h (43'200 s) after the one just run, and
    // `last_success` becomes the slot's own time.
    EXPECT_EQ(s.due, due + 43'200);
    EXPECT_EQ(last_wait(), 43'200s);
    due = s.due;
  }
  with_lock([&] {
    EXPECT_EQ(collects_.size(), 4u);
    EXPECT_EQ(deliveries_.size(), 4u);
    EXPECT_EQ(status_events_, 4);
  });
}

TEST_F(CollectorLoopTest, ADueRunDeliversUnderTheLockAndAdvancesToTheNextSlot) {
  // The fields are hours, last_success, due and the trophy retry time, with the run due 10 s after
  // NOW.
  put_schedule({12, 5, NOW + 10, std::nullopt});
  trophy_result_ = {DeliveryOutcome::Normal, NOW + 5'000};
  start();
  parked_at(1);
  EXPECT_EQ(last_wait(), 10s);
  clock_->advance(10s);
  parked_at(2);

  const std::uint64_t at = NOW + 10;
  EXPECT_EQ(schedule(), (cs::Schedule{12, at, cs::next_slot(at, 43'200, hash()), NOW + 5'000}));
  // The trophy step asks for a retry at NOW+5'000. That comes before the next 12 h slot, so the
  // wait after a run at NOW+10 is 5'000 − 10 = 4'990 s.
  EXPECT_EQ(last_wait(), 4'990s) << "the trophy retry comes first";
  with_lock([&] {
    ASSERT_EQ(collects_.size(), 1u);
    EXPECT_EQ(collects_[0].game, fs::path(GAME));
    EXPECT_EQ(collects_[0].archive, dir_.path() / "archive");
    EXPECT_TRUE(collects_[0].session_valid);
    EXPECT_TRUE(collects_[0].delivery_due);
    EXPECT_TRUE(collects_[0].share);
    EXPECT_TRUE(running_in_run_);
    EXPECT_TRUE(lock_held_in_run_);
    EXPECT_EQ(deliveries_, std::vector<std::uint64_t>{at});
    EXPECT_EQ(search_syncs_,
              std::vector<std::string>{GAME + "|" + (dir_.path() / "archive").string() + "|share"});
    EXPECT_EQ(trophy_sources_, std::vector<std::size_t>{2});
    EXPECT_EQ(fetches_, std::vector<std::string>{"policy.json /api/app/collector-policy"});
    EXPECT_EQ(status_events_, 1);
    EXPECT_TRUE(sign_outs_.empty());
    EXPECT_EQ(update_checks_, 0);
  });
  // After the run, `running` is cleared and the run lock is free again.
  EXPECT_FALSE(kick_.running.get());
  EXPECT_TRUE(kick_.run_lock.try_lock().has_value());
}

// A retry request asks `stored_status` with archive|game|key. A "pending" answer drops the request
// and clears the flag without running, while "retry" runs a delivery only.
TEST_F(CollectorLoopTest, ARetryRequestCountsOnlyWhenTheStoredStatusIsRetry) {
  put_schedule({12, 5, NOW + 20'000, std::nullopt});
  start();
  parked_at(1);

  stored_status_ = "pending";
  kick_.retry_requested.set();
  wake();
  parked_at(2);
  EXPECT_FALSE(kick_.retry_requested.get());
  with_lock([&] {
    EXPECT_EQ(status_asks_, std::vector<std::string>{(dir_.path() / "archive").string() + "|" +
                                                     GAME + "|" + KEY});
    EXPECT_TRUE(collects_.empty()) << "the request is dropped";
    EXPECT_EQ(status_events_, 0);
  });

  with_lock([&] {
    stored_status_ = "retry";
    outcome_ = DeliveryOutcome::Retry;
  });
  kick_.retry_requested.set();
  wake();
  parked_at(3);
  with_lock([&] {
    ASSERT_EQ(collects_.size(), 1u);
    EXPECT_TRUE(collects_[0].delivery_due);
    EXPECT_EQ(trophy_sources_.size(), 0u) << "no trophy retry was due";
    EXPECT_EQ(status_events_, 1);
  });
  // A retry run at NOW that gets Retry moves `due` to NOW+225. `last_success` stays 5, and
  // trophies were not due, so they were skipped.
  EXPECT_EQ(schedule(), (cs::Schedule{12, 5, NOW + 225, std::nullopt}))
      << "due comes forward to the retry";

  // The retry-only run left the back-off at its start: the regular run that fails next is tried
  // again 225 s later, not 450.
  clock_->advance(225s);
  parked_at(4);
  // The regular run at NOW+225 also gets Retry, and 225 + 225 = 450.
  EXPECT_EQ(schedule().due, NOW + 450);
}

// Three notifications during the delivery leave one pending notification, not three. Wait 2 ends
// at once, the extra evaluation at the same instant computes the same wait 3, and the 20 ms sleep
// checks that no fourth wait follows.
TEST_F(CollectorLoopTest, NotificationsDuringARunGiveExactlyOneMoreEvaluation) {
  put_schedule({12, 5, NOW + 10, std::nullopt});
  notify_in_delivery_ = 3;
  start();
  parked_at(1);
  clock_->advance(10s);
  // The wait after the run ends at once; the evaluation it gives finds nothing due.
  parked_at(3);
  std::this_thread::sleep_for(20ms);
  with_lock([&] {
    EXPECT_EQ(waits_.size(), 3u);
    EXPECT_EQ(collects_.size(), 1u);
    EXPECT_EQ(status_events_, 1);
    EXPECT_EQ(waits_[1], waits_[2]);
  });
}

TEST_F(CollectorLoopTest, ChangedSavedDataPausesRefreshesAndOnlyEvaluates) {
  put_schedule({12, 5, NOW + 5'000, std::nullopt});
  start();
  parked_at(1);
  kick_.data_changed.set();
  wake();
  // The pause is watched through the clock's sleeper count, not through `waits_`.
  ASSERT_TRUE(eventually([&] { return !kick_.data_changed.get() && clock_->sleepers() == 1; }));
  wake();  // during the pause: it does not shorten it
  clock_->advance(19s);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(with_lock([&] { return refreshes_; }), 0);
  clock_->advance(1s);
  parked_at(3);  // the refresh's evaluation, then one for the notification of the pause
  with_lock([&] {
    EXPECT_EQ(refreshes_, 1);
    EXPECT_TRUE(refresh_saw_lock_free_);
    EXPECT_TRUE(collects_.empty());
    EXPECT_EQ(status_events_, 0);
    // The refresh's evaluation happens at NOW+20 with due still at NOW+5'000, which gives 5'000 −
    // 20 = 4'980.
    EXPECT_EQ(waits_[1], 4'980s);
  });
}

TEST_F(CollectorLoopTest, AFailedCollectionJobIsReportedAndBacksOff) {
  put_schedule({12, 5, NOW + 10, NOW + 9'000});
  collect_error_ = "the ledger cannot be read";
  start();
  parked_at(1);
  testing::internal::CaptureStderr();
  clock_->advance(10s);
  parked_at(2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Collector upload: the ledger cannot be read\n");
  // The failed job leaves `last_success` at 5 and moves `due` to 225 s after the run at NOW+10.
  // The trophy time, which was NOW+9'000, becomes 300 s after the run.
  EXPECT_EQ(schedule(), (cs::Schedule{12, 5, NOW + 10 + 225, NOW + 10 + 300}));
  with_lock([&] {
    EXPECT_EQ(status_events_, 1);
    EXPECT_TRUE(deliveries_.empty());
    EXPECT_TRUE(search_syncs_.empty());
    EXPECT_TRUE(trophy_sources_.empty());
  });
  EXPECT_FALSE(kick_.running.get());
}

TEST_F(CollectorLoopTest, ASignOutBeforeTheRunLeavesNothingSentAndAdvances) {
  put_schedule({12, 5, NOW + 10, std::nullopt});
  start();
  parked_at(1);
  // Holding the run lock stops the loop at the lock. `running` turns true while the test still
  // holds it, so the flag is set before the loop gets the lock.
  std::optional<runtime::AsyncMutex::Guard> held = kick_.run_lock.try_lock();
  ASSERT_TRUE(held.has_value());
  clock_->advance(10s);
  ASSERT_TRUE(eventually([&] { return kick_.running.get(); }));
  with_lock([&] { signed_in_ = false; });
  held.reset();
  parked_at(2);
  with_lock([&] {
    ASSERT_EQ(collects_.size(), 1u);
    // The sign-out is seen only after the lock is taken. The job still runs with `session_valid`
    // false, nothing is sent, and the schedule advances as after a success.
    EXPECT_FALSE(collects_[0].session_valid);
    EXPECT_TRUE(collects_[0].delivery_due);
    EXPECT_TRUE(deliveries_.empty());
    EXPECT_TRUE(search_syncs_.empty());
    EXPECT_TRUE(trophy_sources_.empty());
    EXPECT_EQ(status_events_, 1);
  });
  EXPECT_EQ(schedule(),
            (cs::Schedule{12, NOW + 10, cs::next_slot(NOW + 10, 43'200, hash()), std::nullopt}));
}

// Each case runs one slot. A SignedOut outcome passes the session token to `sign_out_if_token`,
// and sign-in changes are emitted only when that call answers true. UpdateRequired calls
// `check_update`. Trophies run after a Normal or Rejected delivery but not after SignedOut,
// UpdateRequired or Off. Every case advances the schedule by 12 h and emits one status event,
// which makes eight in all.
TEST_F(CollectorLoopTest, SignedOutSignsOutAndUpdateRequiredChecksForAnUpdate) {
  struct Case {
    std::string label;
    DeliveryOutcome delivery, trophies;
    bool sign_out_answer;
    bool trophies_ran;
    int sign_outs, signin_events, update_checks;
  };
  const DeliveryOutcome N = DeliveryOutcome::Normal;
  const Case cases[] = {
      {"delivery 3", DeliveryOutcome::SignedOut, N, true, false, 1, 1, 0},
      {"delivery 3, token already replaced", DeliveryOutcome::SignedOut, N, false, false, 1, 0, 0},
      {"trophies 3", N, DeliveryOutcome::SignedOut, true, true, 1, 1, 0},
      {"delivery 5", DeliveryOutcome::UpdateRequired, N, true, false, 0, 0, 1},
      {"trophies 5", N, DeliveryOutcome::UpdateRequired, true, true, 0, 0, 1},
      {"delivery 3, trophies would be 5", DeliveryOutcome::SignedOut,
       DeliveryOutcome::UpdateRequired, true, false, 1, 1, 0},
      {"delivery 6", DeliveryOutcome::Rejected, N, true, true, 0, 0, 0},
      {"delivery 0", DeliveryOutcome::Off, N, true, false, 0, 0, 0},
  };
  start();
  parked_at(1);
  std::size_t waits = 1;
  for (const Case& c : cases) {
    with_lock([&] {
      outcome_ = c.delivery;
      trophy_result_ = {c.trophies, std::nullopt};
      sign_out_answer_ = c.sign_out_answer;
      trophy_sources_.clear();
      sign_outs_.clear();
      signin_events_ = 0;
      update_checks_ = 0;
    });
    // Advancing by the last wait lands exactly on the next due time.
    clock_->advance(last_wait());
    parked_at(++waits);
    with_lock([&] {
      EXPECT_EQ(trophy_sources_.size(), c.trophies_ran ? 1u : 0u) << c.label;
      EXPECT_EQ(sign_outs_.size(), static_cast<std::size_t>(c.sign_outs)) << c.label;
      if (!sign_outs_.empty()) {
        EXPECT_EQ(sign_outs_[0], "token-1") << c.label;
      }
      EXPECT_EQ(signin_events_, c.signin_events) << c.label;
      EXPECT_EQ(update_checks_, c.update_checks) << c.label;
    });
    EXPECT_EQ(last_wait(), 43'200s) << c.label << ": the schedule advances as after a normal run";
  }
  EXPECT_EQ(with_lock([&] { return status_events_; }), 8);
}

TEST_F(CollectorLoopTest, AScheduleThatCannotBeSavedAfterTheRunIsKeptInMemory) {
  put_schedule({12, 5, NOW + 10, std::nullopt});
  start();
  parked_at(1);
  // Something takes the file's place while the run works.
  in_delivery_ = [this] {
    fs::remove(schedule_file());
    fs::create_directories(schedule_file() / "in-the-way");
  };
  testing::internal::CaptureStderr();
  clock_->advance(10s);
  parked_at(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Collector schedule: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The loop still sleeps until the next slot it computed in memory, counted from the run at
  // NOW+10.
  EXPECT_EQ(last_wait(), std::chrono::seconds(cs::next_slot(NOW + 10, 43'200, hash()) - NOW - 10));
  EXPECT_EQ(with_lock([&] { return status_events_; }), 1);
}

// With nobody signed in, the loop waits the 43'200 s idle time, clears the retry request and never
// creates a schedule file. A sign-in followed by a notification writes the file but runs nothing.
TEST_F(CollectorLoopTest, NobodyReadyMeansAnIdleWaitAndNoFile) {
  with_lock([&] { signed_in_ = false; });
  kick_.retry_requested.set();
  start();
  parked_at(1);
  EXPECT_EQ(last_wait(), 43'200s);
  EXPECT_FALSE(kick_.retry_requested.get());
  EXPECT_FALSE(fs::exists(schedule_file()));

  // The sign-in notifies the loop.
  with_lock([&] { signed_in_ = true; });
  wake();
  parked_at(2);
  EXPECT_TRUE(fs::exists(schedule_file()));
  EXPECT_EQ(with_lock([&] { return status_events_; }), 0);
}

TEST_F(CollectorLoopTest, AnInvalidScheduleIsLeftAloneAndReadAgainLater) {
  // The loop rejects this file. It waits the 300 s trouble wait each time and leaves the file as
  // it was.
  test::write_text(schedule_file(), R"({"hours":12,"due":1})");
  start();
  parked_at(1);
  EXPECT_EQ(last_wait(), 300s);
  clock_->advance(300s);
  parked_at(2);
  EXPECT_EQ(last_wait(), 300s);
  EXPECT_EQ(test::read_text(schedule_file()), R"({"hours":12,"due":1})");
  EXPECT_EQ(with_lock([&] { return collects_.size(); }), 0u);
}

TEST_F(CollectorLoopTest, CorrectionsToTheStoredSchedule) {
  // An overdue schedule is moved to NOW plus hash() % 300, a per-player offset of under 300 s.
  const std::uint64_t spread = NOW + hash() % 300;
  struct Case {
    std::string label;
    cs::Schedule stored;
    cs::Schedule after;  // when the loop sleeps
    std::string policy;
  };
  const Case cases[] = {
      {"due 10 minutes ago", {12, 5, NOW - 600}, {12, 5, spread}, ""},
      {"hours 6",
       {6, 5, NOW + 7, NOW + 9},
       {12, NOW, cs::next_slot(NOW, 43'200, hash()), NOW + 9},
       ""},
      {"policy 24 with a success long ago: due now, and it runs",
       {12, NOW - 200'000, NOW},
       {24, NOW, cs::next_slot(NOW, 86'400, hash())},
       R"({"uploadHours":24})"},
      {"policy 24 with a recent success: the next 24-hour slot",
       {12, NOW - 100, NOW},
       {24, NOW - 100, std::max(NOW, cs::next_slot(NOW - 100, 86'400, hash()))},
       R"({"uploadHours":24})"},
      {"policy 24.0 is ignored",
       {12, NOW - 100, NOW},
       {12, NOW, cs::next_slot(NOW, 43'200, hash())},
       R"({"uploadHours":24.0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh runtime and clock starting at NOW. The temp folder stays the same,
    // and `put_schedule` overwrites the file.
    TearDown();
    SetUp();
    with_lock([&] {
      waits_.clear();
      policy_ = c.policy;
    });
    put_schedule(c.stored);
    start();
    parked_at(1);
    EXPECT_EQ(schedule(), c.after);
  }
}

}  // namespace
}  // namespace quorvane::app
