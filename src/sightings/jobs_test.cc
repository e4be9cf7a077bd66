/*
 * Tests the collector jobs against a temporary game folder that the fixture builds: one account's
 * collector table, character database and kill counts, with both feedback add-ons installed. A
 * table of the four session and delivery flag pairs checks which of database reading, kill
 * scanning and file writing happen. Further tests cover sample databases, a ledger that fails to
 * parse, and the refresh job.
 */
#include "sightings/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include "runtime/clock.h"
#include "sightings/feedback.h"
#include "sightings/ledger.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;

// Twenty lower-case hex digits, inside the 16 to 64 that valid_addon_id accepts; the fixture
// writes it as the collector's id, and the tests expect it as the import key and the collection's
// install.
const std::string INSTALL_ID = "0123456789abcdef0123";
constexpr std::uint64_t NOW = 1'800'000'000;

// One account with the collector's table (a trophy to report and one sighting), a character
// add-on database, another add-on's kill counts, and both feedback add-ons installed.
class CollectionJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path saved = game() / "WTF" / "Account" / "ACC" / "SavedVariables";
    test::write_text(
        saved / "WowQuorvane.lua",
        "WowQuorvaneSightings = { v = 1, id = \"" + INSTALL_ID +
            "\", seq = 4,\n"
            "  facts = { { d = { k = \"npc\", npc = 448, name = \"Hogger\" } } } }\n"
            "WowQuorvaneDB = { schemaVersion = 1,\n"
            "  pending = { [299] = { kills = 2, name = \"Thug\" } }, collected = {} }\n");
    test::write_text(saved / "Zelvik.lua", "ZelvikDB = { client = { locale = \"enUS\" } }\n");
    // Another add-on's kill count of 3 for npc 448, which the scan must turn into the imported
    // entry "[448] = { 3 }".
    test::write_text(saved / "Tracker.lua", "MobKills = { [448] = 3 }\n");
    // Installs both feedback add-ons as folders with a .toc file; the sync files checked below
    // live in those folders.
    for (const std::string_view folder : {COLLECTOR_ADDON_FOLDER, SEARCH_ADDON_FOLDER}) {
      test::write_text(game() / "Interface" / "AddOns" / folder / (std::string(folder) + ".toc"),
                       "## Version: 1\n");
    }
  }

  fs::path game() const { return dir_.path() / "game"; }
  fs::path archive() const { return dir_.path() / "archive"; }
  fs::path sync(std::string_view folder) const {
    return game() / "Interface" / "AddOns" / folder / SYNC_FILE_NAME;
  }

  // Every collect case shares; the refresh test below passes false to see the flag change in the
  // search file.
  CollectInputs inputs(bool session_valid, bool delivery_due) {
    return CollectInputs{.game = game(),
                         .archive = archive(),
                         .addon_dbs = addon_dbs_,
                         .kills = {kills_mutex_, kills_},
                         .session_valid = session_valid,
                         .delivery_due = delivery_due,
                         .share = true,
                         .now = NOW};
  }

  static bool has_source(const CollectedSightings& c, std::string_view source, bool discovery) {
    return std::any_of(c.streams.begin(), c.streams.end(), [&](const SightingStream& s) {
      return s.source == source && s.discovery == discovery;
    });
  }

  test::TempDir dir_;
  runtime::ManualClock clock_;
  wow::AddonDbCache addon_dbs_{std::nullopt, clock_};
  std::mutex kills_mutex_;
  KillCounterCache kills_;
};

TEST_F(CollectionJobs, TheFourFlagCombinations) {
  struct Case {
    bool session_valid, delivery_due;
    bool databases_read, scanned, files_written;
  };
  // Columns after the two flags: databases read, kill counters scanned, feedback files written;
  // the rows follow the branches of collect_sightings_task.
  const Case cases[] = {
      {false, false, false, true, true},
      {false, true, false, true, true},
      {true, false, false, false, false},
      {true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "session " << c.session_valid << " due " << c.delivery_due);
    // Caches and sync files are emptied per case, so each expectation sees only what this call
    // read or wrote.
    addon_dbs_.entries.clear();
    kills_.clear();
    fs::remove(sync(COLLECTOR_ADDON_FOLDER));
    fs::remove(sync(SEARCH_ADDON_FOLDER));

    auto collected = collect_sightings_task(inputs(c.session_valid, c.delivery_due));
    ASSERT_TRUE(collected) << collected.error();
    // The trophy stream and the collection source come whatever the flags.
    ASSERT_FALSE(collected->streams.empty());
    EXPECT_TRUE(collected->streams.front().discovery);
    ASSERT_EQ(collected->collections.size(), 1u);
    EXPECT_EQ(collected->collections[0].install, INSTALL_ID);

    EXPECT_EQ(has_source(*collected, SOURCE_ZELVIK, false), c.databases_read);
    // An entry in the add-on database cache proves the Zelvik file was loaded, not just that a
    // stream appeared.
    EXPECT_EQ(!addon_dbs_.entries.empty(), c.databases_read);
    EXPECT_EQ(has_source(*collected, SOURCE_QUORVANE, false), c.databases_read);
    // The kill-counter cache fills only when a scan ran, and the imports are keyed by the
    // collector's id.
    EXPECT_EQ(!kills_.empty(), c.scanned);
    EXPECT_EQ(collected->imports.contains(INSTALL_ID), c.scanned);
    EXPECT_EQ(fs::exists(sync(COLLECTOR_ADDON_FOLDER)), c.files_written);
    EXPECT_EQ(fs::exists(sync(SEARCH_ADDON_FOLDER)), c.files_written);
    if (c.files_written) {
      // The collector's file carries the imports of this scan.
      EXPECT_NE(test::read_text(sync(COLLECTOR_ADDON_FOLDER)).find("[448] = { 3 }"),
                std::string::npos);
    }
  }
}

// Adding sample = true to an otherwise identical database makes is_sample skip it even with both
// flags set.
TEST_F(CollectionJobs, ASampleDatabaseGivesNoStream) {
  test::write_text(game() / "WTF" / "Account" / "ACC" / "SavedVariables" / "Zelvik.lua",
                   "ZelvikDB = { sample = true, client = { locale = \"enUS\" } }\n");
  auto collected = collect_sightings_task(inputs(true, true));
  ASSERT_TRUE(collected) << collected.error();
  EXPECT_FALSE(has_source(*collected, SOURCE_ZELVIK, false));
}

TEST_F(CollectionJobs, ALedgerThatDoesNotLoadStopsEveryJobBeforeAnyFile) {
  // Truncated JSON that cannot parse; each job must fail and leave this text byte for byte as it
  // was.
  test::write_text(archive() / "sightings-sent.json", "{\"secret\":");
  const std::string before = test::read_text(archive() / "sightings-sent.json");
  EXPECT_FALSE(collect_sightings_task(inputs(false, true)));
  EXPECT_FALSE(refresh_sync_files_task(archive(), game(), {kills_mutex_, kills_}, true, NOW));
  EXPECT_FALSE(write_search_sync_task(game(), archive(), true, NOW));
  EXPECT_FALSE(fs::exists(sync(COLLECTOR_ADDON_FOLDER)));
  EXPECT_FALSE(fs::exists(sync(SEARCH_ADDON_FOLDER)));
  EXPECT_TRUE(kills_.empty());
  EXPECT_EQ(test::read_text(archive() / "sightings-sent.json"), before);
}

// Without a game folder the refresh succeeds before loading the ledger, so not even the archive
// folder appears.
TEST_F(CollectionJobs, RefreshWithoutAGameFolderTouchesNothing) {
  EXPECT_TRUE(refresh_sync_files_task(archive(), std::nullopt, {kills_mutex_, kills_}, true, NOW));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(sync(COLLECTOR_ADDON_FOLDER)));
}

TEST_F(CollectionJobs, RefreshWritesBothFilesWithTheImportsAndNeverReadsADatabase) {
  ASSERT_TRUE(refresh_sync_files_task(archive(), game(), {kills_mutex_, kills_}, false, NOW));
  EXPECT_TRUE(addon_dbs_.entries.empty());
  EXPECT_NE(test::read_text(sync(COLLECTOR_ADDON_FOLDER))
                .find("imports = { [\"" + INSTALL_ID + "\"] = { ids = { [448] = { 3 } }"),
            std::string::npos);
  // share false shows as the last member of the search file.
  EXPECT_NE(test::read_text(sync(SEARCH_ADDON_FOLDER)).find(" , share = false }"),
            std::string::npos);
  // The ledger was made on first use, with a fresh secret.
  auto ledger = read_sightings_ledger(archive());
  ASSERT_TRUE(ledger);
  EXPECT_TRUE(valid_ledger_secret(ledger->secret));
}

}  // namespace
}  // namespace quorvane::sightings
