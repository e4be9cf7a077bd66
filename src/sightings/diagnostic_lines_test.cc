// The collector's diagnostics name files under the game folder, and so carry the names of the
// game folder and of the account folders: each stays one line whatever those names hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/escape_controls.h"
#include "runtime/clock.h"
#include "sightings/feedback.h"
#include "sightings/jobs.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// What a collection job keeps between runs, and its inputs for a game folder.
struct Caches {
  runtime::ManualClock clock;
  wow::AddonDbCache addon_dbs{std::nullopt, clock};
  std::mutex kills_mutex;
  KillCounterCache kills;

  CollectInputs inputs(const fs::path& game, const fs::path& data, bool session_valid) {
    return CollectInputs{.game = game,
                         .archive = data / "archive",
                         .addon_dbs = addon_dbs,
                         .kills = {kills_mutex, kills},
                         .session_valid = session_valid,
                         .delivery_due = session_valid,
                         .share = true,
                         .now = 1'800'000'000};
  }
};

TEST(CollectorDiagnostics, NamesWithControlCharactersStayOnOneLine) {
  const char* const names[] = {
      "line\nfeed",
      "carriage\rreturn",
      "escape\x1b[2J",
      "bell\a tab\t delete\x7f",
      "next line \xc2\x85 here",
  };
  for (const std::string name : names) {
    test::TempDir dir;
    const fs::path game = dir.path() / ("game " + name);
    const fs::path saved = game / "WTF" / "Account" / ("account " + name) / "SavedVariables";
    // Each file fails its own way: the collector's table and another add-on's cannot be parsed,
    // the character add-on's neither, and the feedback file's place is taken by a folder.
    test::write_text(saved / "WowQuorvane.lua", "WowQuorvaneSightings = {\n");
    test::write_text(saved / "Tracker.lua", "MobKills = { [448] = \n");
    test::write_text(saved / "Zelvik.lua", "ZelvikDB = {{\n");
    const fs::path addon = game / "Interface" / "AddOns" / COLLECTOR_ADDON_FOLDER;
    test::write_text(addon / (std::string(COLLECTOR_ADDON_FOLDER) + ".toc"), "## Version: 1\n");
    fs::create_directories(addon / SYNC_FILE_NAME / "in the way");

    Caches caches;
    testing::internal::CaptureStderr();
    // Without a session the job writes the feedback files; with one it reads the databases.
    EXPECT_TRUE(collect_sightings_task(caches.inputs(game, dir.path(), false)).has_value());
    EXPECT_TRUE(collect_sightings_task(caches.inputs(game, dir.path(), true)).has_value());
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());

    const auto shown = [](const fs::path& path) { return base::escape_controls(path.string()); };
    const std::string starts[] = {
        "sightings " + shown(saved / "WowQuorvane.lua") + ": ",
        "kills " + shown(saved) + "/",  // Tracker.lua, and Zelvik.lua like any add-on's file
        "sightings " + shown(addon / SYNC_FILE_NAME) + ": ",
        shown(saved / "Zelvik.lua") + ": ",
    };
    std::vector<std::size_t> seen(std::size(starts), 0);
    for (const std::string& line : lines) {
      std::size_t kind = 0;
      while (kind < std::size(starts) && !line.starts_with(starts[kind])) ++kind;
      ASSERT_LT(kind, std::size(starts)) << "a line of its own: " << base::escape_controls(line);
      ++seen[kind];
      EXPECT_EQ(line.find_first_of("\r\x1b\a\t\x7f"), std::string::npos)
          << base::escape_controls(line);
      EXPECT_EQ(line.find("\xc2\x85"), std::string::npos) << base::escape_controls(line);
    }
    for (std::size_t kind = 0; kind < std::size(starts); ++kind) {
      EXPECT_GE(seen[kind], 1u) << base::escape_controls(starts[kind]);
    }
  }
}

// The reader's own texts stand in the lines as it wrote them, backslashes and all.
TEST(CollectorDiagnostics, TheReadersTextsStandAsWritten) {
  test::TempDir dir;
  const fs::path game = dir.path() / "game";
  const fs::path saved = game / "WTF" / "Account" / "ACCOUNT" / "SavedVariables";
  test::write_text(saved / "WowQuorvane.lua", "WowQuorvaneSightings = \"\\xZZ\"\n");
  test::write_text(saved / "Tracker.lua", "MobKills = \\\n");
  Caches caches;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(collect_sightings_task(caches.inputs(game, dir.path(), true)).has_value());
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  const std::string wanted[] = {
      "sightings " + (saved / "WowQuorvane.lua").string() +
          ": SavedVariables parse error at line 1: bad \\x escape",
      "kills " + (saved / "Tracker.lua").string() +
          ": SavedVariables parse error at line 1: unexpected character '\\\\'",
  };
  for (const std::string& line : wanted) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << "\nnot among:\n"
        << testing::PrintToString(lines);
  }
}

}  // namespace
}  // namespace quorvane::sightings
