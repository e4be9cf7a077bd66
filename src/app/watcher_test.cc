/*
 * Tests the game-folder watcher against real files in a temporary folder, with a manual clock and
 * a headless shell whose output lines are filtered down to the watcher's two events. Each case of
 * the table rebuilds the whole fixture and runs a first pass that only remembers. It then makes
 * one change, advances the clock one watch period, runs a second pass and checks the events and
 * every `Kick` flag and notifier. A third pass over unchanged state must stay quiet. A second test
 * drives the loop itself through a sleep callback that stops it.
 */
#include "app/watcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/test_fixture.h"
#include "platform/headless/headless_shell.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "wow/game_folder_fixture.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Both folders' saved-variables files and .toc files are stamped NOW - 100, so they predate the
// clock's start.
constexpr std::uint64_t NOW = 1'700'000'000;
// The clock at the second pass.
constexpr std::uint64_t LATER = NOW + 3;

// The application with a manual clock, and two small game folders to point the settings at.
class Watcher : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    for (const fs::path& game : {game_a(), game_b()}) {
      wow::testing::put_file(wow::testing::saved_variables(game, "Acc"), "Zelvik = {}");
      wow::testing::set_mtime(wow::testing::saved_variables(game, "Acc"), NOW - 100);
      wow::testing::put_file(game / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc", "");
      wow::testing::set_mtime(game / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc", NOW - 100);
    }
    clock_ = std::make_shared<runtime::ManualClock>(NOW);
    shell_ = std::make_unique<platform::HeadlessShell>([this](std::string line) {
      std::lock_guard lock(mutex_);
      // Only the two watcher events are kept; every other line the shell writes is dropped, and
      // take_events reads the list under the same lock.
      if (line.starts_with(R"({"event":"wow-data-changed")") ||
          line.starts_with(R"({"event":"addons-changed")")) {
        events_.push_back(std::move(line));
      }
    });
    runtime_ = std::make_unique<runtime::Runtime>(clock_);
    app_ = std::make_unique<App>(*shell_, *runtime_,
                                 AppPaths{dir_->path() / "data", dir_->path() / "settings.json"});
    setup_app(*app_, {.background = false});
  }
  // Resets in the reverse of SetUp's order, so the app goes before the runtime and shell it was
  // built on, and the temporary folder goes last.
  void TearDown() override {
    app_.reset();
    runtime_.reset();
    shell_.reset();
    dir_.reset();
  }

  fs::path game_a() const { return dir_->path() / "GameA"; }
  fs::path game_b() const { return dir_->path() / "GameB"; }

  void choose(std::optional<fs::path> game) {
    auto changed = app_->state->settings.change(
        [&](Settings& s) { s.wow_path = game ? std::optional(game->string()) : std::nullopt; });
    // An ASSERT in a helper returns only from choose, so a failed settings change still lets the
    // calling test go on.
    ASSERT_TRUE(changed.has_value()) << changed.error();
  }

  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex_);
    // Emptying the list means each check sees only the events since the previous take.
    return std::exchange(events_, {});
  }

  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<runtime::ManualClock> clock_;
  std::unique_ptr<platform::HeadlessShell> shell_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<App> app_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

constexpr std::string_view DATA_EVENT = R"({"event":"wow-data-changed","payload":null})";
constexpr std::string_view ADDONS_EVENT = R"({"event":"addons-changed","payload":null})";

TEST_F(Watcher, AnnouncesChangesByTheFlagRules) {
  enum class Folder { None, A, B };
  struct Case {
    std::string label;
    Folder first;                           // the settings' folder at the first pass
    std::function<void(Watcher&)> between;  // what happens before the second pass
    std::uint64_t last_refresh_at;
    std::vector<std::string_view> events;
    bool refresh_due, data_changed, addons_changed, collector_woken, uploads_woken;
  };
  const auto save_again = [](Watcher& w) {
    wow::testing::set_mtime(wow::testing::saved_variables(w.game_a(), "Acc"), NOW - 1);
  };
  // By these expectations refresh_due follows the age of the last refresh at LATER: 0 and 1800 s
  // set it, while 1799 s and a time ahead of the clock leave it clear. Saved-data changes wake
  // both notifiers; add-on and folder changes wake only the uploads notifier, yet still emit both
  // events.
  const std::vector<Case> cases = {
      {"nothing changed", Folder::A, [](Watcher&) {}, 0, {}, false, false, false, false, false},
      {"saved data, never refreshed",
       Folder::A,
       save_again,
       0,
       {DATA_EVENT},
       true,
       true,
       false,
       true,
       true},
      {"saved data, refreshed 1799 s ago",
       Folder::A,
       save_again,
       LATER - 1799,
       {DATA_EVENT},
       false,
       true,
       false,
       true,
       true},
      {"saved data, refreshed 1800 s ago",
       Folder::A,
       save_again,
       LATER - 1800,
       {DATA_EVENT},
       true,
       true,
       false,
       true,
       true},
      {"saved data, refresh time after now",
       Folder::A,
       save_again,
       LATER + 60,
       {DATA_EVENT},
       false,
       true,
       false,
       true,
       true},
      {"an add-on's .toc updated",
       Folder::A,
       [](Watcher& w) {
         wow::testing::put_file(w.game_a() / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc", "x");
       },
       0,
       {DATA_EVENT, ADDONS_EVENT},
       false,
       false,
       true,
       false,
       true},
      {"another folder chosen",
       Folder::A,
       [](Watcher& w) { w.choose(w.game_b()); },
       0,
       {DATA_EVENT, ADDONS_EVENT},
       false,
       false,
       true,
       false,
       true},
      {"a folder chosen for the first time",
       Folder::None,
       [](Watcher& w) { w.choose(w.game_a()); },
       0,
       {DATA_EVENT, ADDONS_EVENT},
       false,
       false,
       true,
       false,
       true},
      {"the folder cleared",
       Folder::A,
       [](Watcher& w) { w.choose(std::nullopt); },
       0,
       {DATA_EVENT, ADDONS_EVENT},
       false,
       false,
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a fresh folder, clock and Kick; the fixture's own SetUp and TearDown
    // still run once around the whole test.
    TearDown();
    SetUp();
    if (c.first != Folder::None) choose(c.first == Folder::A ? game_a() : game_b());
    // Set before either pass, since each pass reads last_refresh_at from the kick.
    app_->kick->last_refresh_at = c.last_refresh_at;
    std::optional<wow::WatchMemory> memory;

    watch_game_folder_pass(*app_, memory);
    EXPECT_TRUE(take_events().empty()) << "the first pass only remembers";
    Kick& kick = *app_->kick;
    EXPECT_FALSE(kick.data_changed.get() || kick.addons_changed.get() || kick.refresh_due.get());

    c.between(*this);
    // WATCH_PERIOD is 3 s, so this brings the clock to LATER, the instant the table's refresh ages
    // are measured from.
    clock_->advance(WATCH_PERIOD);
    watch_game_folder_pass(*app_, memory);
    const std::vector<std::string> events = take_events();
    EXPECT_EQ(events, std::vector<std::string>(c.events.begin(), c.events.end()));
    EXPECT_EQ(kick.refresh_due.get(), c.refresh_due);
    EXPECT_EQ(kick.data_changed.get(), c.data_changed);
    EXPECT_EQ(kick.addons_changed.get(), c.addons_changed);
    EXPECT_EQ(kick.notify_collector.has_pending(), c.collector_woken);
    EXPECT_EQ(kick.notify_uploads.has_pending(), c.uploads_woken);

    // A third pass over the same state announces nothing more.
    watch_game_folder_pass(*app_, memory);
    EXPECT_TRUE(take_events().empty());
  }
}

TEST_F(Watcher, TheLoopPassesThenSleepsThreeSeconds) {
  choose(game_a());
  std::vector<std::chrono::milliseconds> sleeps;
  watch_game_folder(*app_, [&](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    if (sleeps.size() == 1) {
      // The first sleep falls between the loop's two passes, so this new mtime is what the second
      // pass sees; the clock itself is not advanced.
      wow::testing::set_mtime(wow::testing::saved_variables(game_a(), "Acc"), NOW - 5);
    }
    // True after the first sleep, false after the second: the do-while sleeps after every pass, so
    // two passes give two sleeps and then the loop ends.
    return sleeps.size() < 2;
  });
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{WATCH_PERIOD, WATCH_PERIOD}));
  EXPECT_EQ(take_events(), std::vector<std::string>{std::string(DATA_EVENT)});
  EXPECT_TRUE(app_->kick->data_changed.take());
}

}  // namespace
}  // namespace quorvane::app
