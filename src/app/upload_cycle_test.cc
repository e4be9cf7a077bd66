#include "app/upload_cycle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/test_loop.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;

// The cycle on a manual clock with steps that only record what they were asked: the refreshes'
// `fresh` flags, and the refresh count at which each upload ran.
class UploadCycle : public runtime::test::LoopTest {
 protected:
  void start_cycle(std::uint64_t delay) {
    delay_ = delay;
    UploadCycleSteps steps{
        .check_account = [this]() -> runtime::Task<void> {
          ++checks_;
          co_return;
        },
        .refresh = [this](bool fresh) -> runtime::Task<std::uint64_t> {
          refreshes_.push_back(fresh);
          if (throw_in_refresh_) throw std::runtime_error("the refresh broke");
          co_return delay_;
        },
        .upload = [this]() -> runtime::Task<void> {
          uploads_.push_back(refreshes_.size());
          if (throw_in_upload_) throw std::runtime_error("the upload broke");
          co_return;
        },
        .refresh_delay = [] { return std::chrono::milliseconds(JITTER); },
    };
    start(run_upload_cycle(clock_, kick_, std::move(steps)));
    settle();
  }
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    settle();
  }
  void wake(state::Flag* flag) {
    if (flag != nullptr) flag->set();
    kick_.notify_uploads.notify();
    settle();
  }

  static constexpr auto JITTER = 250'000ms;

  runtime::ManualClock clock_;
  state::Kick kick_;
  std::uint64_t delay_ = 43'200;
  bool throw_in_refresh_ = false;
  bool throw_in_upload_ = false;
  int checks_ = 0;
  std::vector<bool> refreshes_;
  std::vector<std::size_t> uploads_;
};

TEST_F(UploadCycle, FirstPassUploadsAndLaterPassesWaitForTheInterval) {
  start_cycle(7'200);
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(refreshes_, std::vector<bool>({false}));
  EXPECT_EQ(uploads_, std::vector<std::size_t>({1}));

  advance(7'199s);
  EXPECT_EQ(refreshes_.size(), 1u);
  advance(1s);
  EXPECT_EQ(refreshes_.size(), 2u);
  EXPECT_EQ(uploads_.size(), 1u) << "a pass within the interval uploads nothing";

  for (int i = 0; i < 4; ++i) advance(7'200s);
  EXPECT_EQ(refreshes_.size(), 6u);  // 36,000 s in
  EXPECT_EQ(uploads_.size(), 1u);
  advance(7'200s);  // 43,200 s: the interval has passed
  EXPECT_EQ(refreshes_.size(), 7u);
  EXPECT_EQ(uploads_, std::vector<std::size_t>({1, 7}));
  EXPECT_EQ(checks_, 1);
}

TEST_F(UploadCycle, SignInUploadsAtOnceAndCarriesTheDueMark) {
  start_cycle(7'200);
  advance(100s);
  kick_.refresh_due.set();
  wake(&kick_.signed_in);
  EXPECT_EQ(refreshes_, std::vector<bool>({false, true}));
  EXPECT_EQ(uploads_, std::vector<std::size_t>({1, 2}));
  EXPECT_FALSE(kick_.refresh_due.get());

  // The next pass is a whole delay after the sign-in's pass, and the interval counts from the
  // sign-in's upload.
  advance(7'199s);
  EXPECT_EQ(refreshes_.size(), 2u);
  advance(1s);
  EXPECT_EQ(refreshes_.size(), 3u);
  EXPECT_EQ(uploads_.size(), 2u);
}

TEST_F(UploadCycle, DueMarkAloneRefreshesAfterTheDelayAndKeepsTheDeadline) {
  start_cycle(43'200);
  advance(1'000s);
  wake(&kick_.refresh_due);
  EXPECT_EQ(refreshes_.size(), 1u) << "the refresh waits for its random delay first";
  advance(JITTER - 1ms);
  EXPECT_EQ(refreshes_.size(), 1u);
  advance(1ms);
  EXPECT_EQ(refreshes_, std::vector<bool>({false, true}));
  EXPECT_EQ(uploads_.size(), 1u);

  // The pass deadline is still 43,200 s after the first pass.
  advance(43'200s - 1'000s - JITTER - 1s);
  EXPECT_EQ(refreshes_.size(), 2u);
  advance(1s);
  EXPECT_EQ(refreshes_, std::vector<bool>({false, true, false}));
  EXPECT_EQ(uploads_, std::vector<std::size_t>({1, 3}));
}

TEST_F(UploadCycle, AddonChangesStartAPassAndBareWakesWaitOn) {
  start_cycle(43'200);
  advance(10s);
  wake(nullptr);
  EXPECT_EQ(refreshes_.size(), 1u) << "a wake-up without a reason changes nothing";

  kick_.refresh_due.set();
  wake(&kick_.addons_changed);
  EXPECT_EQ(refreshes_, std::vector<bool>({false, true}));
  EXPECT_EQ(uploads_.size(), 1u);

  // A wake-up that came while a step ran is seen at the next wait.
  advance(43'200s);
  EXPECT_EQ(refreshes_.size(), 3u);
  kick_.addons_changed.set();
  kick_.notify_uploads.notify();
  settle();
  EXPECT_EQ(refreshes_.size(), 4u);
}

TEST_F(UploadCycle, AStepThatThrowsIsReportedAndTheCycleGoesOn) {
  throw_in_refresh_ = true;
  throw_in_upload_ = true;
  testing::internal::CaptureStderr();
  start_cycle(7'200);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "uploads: the refresh broke\nuploads: the upload broke\n");
  EXPECT_EQ(uploads_.size(), 1u);

  // A refresh that threw counts as the usual delay, so the next pass comes after 43,200 s and
  // uploads again.
  throw_in_refresh_ = false;
  throw_in_upload_ = false;
  advance(43'199s);
  EXPECT_EQ(refreshes_.size(), 1u);
  advance(1s);
  EXPECT_EQ(refreshes_.size(), 2u);
  EXPECT_EQ(uploads_.size(), 2u);
}

}  // namespace
}  // namespace quorvane::app
