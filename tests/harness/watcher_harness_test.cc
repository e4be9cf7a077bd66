// The game-folder watcher inside the real harness: the harness keeps running on a pipe while the
// test changes files in a fixture game folder. The watcher polls every 3 seconds of real time, so
// this test is kept to one run with bounded waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness_process.h"
#include "tests/support/test_files.h"

namespace {

using quorvane::test::HarnessProcess;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

constexpr std::string_view DATA_EVENT = R"({"event":"wow-data-changed","payload":null})";
constexpr std::string_view ADDONS_EVENT = R"({"event":"addons-changed","payload":null})";

bool is_watch_event(const std::string& line) {
  return line == DATA_EVENT || line == ADDONS_EVENT;
}

class WatcherHarness : public ::testing::Test {
 protected:
  // The watcher's events among the lines printed within `wait`, stopping at the first one.
  std::vector<std::string> watch_events(HarnessProcess& harness, std::chrono::milliseconds wait,
                                        bool stop_at_first) {
    std::vector<std::string> events;
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      auto line = harness.next_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) break;
      if (!is_watch_event(*line)) continue;
      events.push_back(*line);
      if (stop_at_first) break;
    }
    return events;
  }

  quorvane::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
};

TEST_F(WatcherHarness, AnnouncesSavedDataAndAddOnChangesAndNothingElse) {
  const fs::path game = root_ / "World of Warcraft" / "_forever_";
  const fs::path saved = game / "WTF" / "Account" / "ACC" / "SavedVariables" / "Zelvik.lua";
  const fs::path toc = game / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc";
  write_text(saved, "Zelvik = {}\n");
  write_text(toc, "## Version: 1.0\n");
  set_mtime(saved, 1'700'000'000);
  set_mtime(toc, 1'700'000'000);
  write_text(root_ / "config" / "settings.json", R"({"wowPath": ")" + game.string() + R"("})");

  HarnessProcess harness(root_ / "config", root_ / "data", root_ / "err.txt");
  ASSERT_TRUE(harness.started());

  // Two polls and more without a change: only the add-on update run that starts with the process
  // (its manifest is out of reach here) says the add-ons may have changed.
  EXPECT_EQ(watch_events(harness, std::chrono::milliseconds(6500), false),
            std::vector<std::string>{std::string(ADDONS_EVENT)});

  set_mtime(saved, 1'700'000'100);
  EXPECT_EQ(watch_events(harness, std::chrono::seconds(10), true),
            std::vector<std::string>{std::string(DATA_EVENT)});

  set_mtime(toc, 1'700'000'100);
  // A changed .toc is a change of the folder's data as well as of the add-ons.
  EXPECT_EQ(watch_events(harness, std::chrono::seconds(10), true),
            std::vector<std::string>{std::string(DATA_EVENT)});
  EXPECT_EQ(watch_events(harness, std::chrono::seconds(10), true),
            std::vector<std::string>{std::string(ADDONS_EVENT)});

  EXPECT_EQ(harness.wait_exit(), 0);
}

}  // namespace
