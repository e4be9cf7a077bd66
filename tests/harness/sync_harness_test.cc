// The feedback files through the real harness: the job line that add-on installs and the
// collector will run, and the settings change that refreshes the search add-on's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "base/crypto.h"
#include "base/json.h"
#include "harness_run.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using quorvane::test::read_text;
using quorvane::test::write_text;

// The job line the harness takes on stdin, and the line it prints once that job has finished.
constexpr std::string_view JOB = R"({"job":"refresh_sync_files"})";
constexpr std::string_view DONE = R"({"job":"refresh_sync_files","done":true})";
// Thirty-two hex characters used as the collector table's id. The expected imports are keyed by
// it.
const std::string INSTALL_ID = "00112233445566778899aabbccddeeff";

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Builds the exact expected Sync.lua of the search add-on. Empty parts keep their two spaces:
// search_text(100, "true") gives `app = { at = 100 , share = true }, sent = {  }, wanted = { items
// = {  } } }`.
std::string search_text(std::uint64_t at, std::string_view share, std::string_view sent = "",
                        std::string_view wanted = "") {
  return "-- Written by the Quorvane app.\nQuorvaneSearchSync = { v = 1, app = { at = " +
         std::to_string(at) + " , share = " + std::string(share) + " }, sent = { " +
         std::string(sent) + " }, wanted = { items = { " + std::string(wanted) + " } } }\n";
}

// Builds the same kind of text for the collector's Sync.lua, with an imports table added. Tests
// pass in the `at` read back by at_of, because the file's write time cannot be known in advance.
std::string collector_text(std::uint64_t at, std::string_view sent, std::string_view wanted,
                           std::string_view imports) {
  return "-- Written by the Quorvane app after each upload (quorvane.app docs/sightings.md).\n"
         "WowQuorvaneSync = { v = 1, app = { at = " +
         std::to_string(at) + " }, sent = { " + std::string(sent) + " }, wanted = { items = { " +
         std::string(wanted) + " } }, imports = { " + std::string(imports) + " } }\n";
}

// The `at` a feedback file was written with.
std::uint64_t at_of(const std::string& text) {
  // The pattern needs the space that both builders put after the number. Text without that pattern
  // yields 0.
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("app = \\{ at = ([0-9]+) "))) return 0;
  return std::stoull(m[1]);
}

class SyncHarness : public quorvane::test::Harness {
 protected:
  fs::path game() const { return root_ / "game"; }
  fs::path saved(std::string_view account) const {
    return game() / "WTF" / "Account" / account / "SavedVariables";
  }
  fs::path addon(std::string_view folder) const { return game() / "Interface" / "AddOns" / folder; }
  fs::path sync(std::string_view folder) const { return addon(folder) / "Sync.lua"; }
  fs::path ledger() const { return data() / "archive" / "sightings-sent.json"; }
  // The first 16 hex characters of the SHA-256 of the game path. Ledger "synced" keys join this
  // value and an id with a colon.
  std::string key() const { return quorvane::base::sha256_hex(game().string()).substr(0, 16); }

  // A present add-on is a folder holding `<folder>.toc`. Tests that never install one expect no
  // folder at all for it.
  void install(std::string_view folder) {
    write_text(addon(folder) / (std::string(folder) + ".toc"), "## Version: 1\n");
  }
  // Points wowPath at the test's game folder and turns shareSightings on. choice_seen sets
  // sightingsChoiceSeen.
  void settings(bool choice_seen = true) {
    write_text(config() / "settings.json",
               R"({"wowPath":")" + game().string() + R"(","shareSightings":true,)" +
                   R"("sightingsChoiceSeen":)" + (choice_seen ? "true" : "false") + "}");
  }
  // The collector's saved table, carrying INSTALL_ID and an empty facts table.
  void collector_table(std::string_view account) {
    write_text(saved(account) / "WowQuorvane.lua",
               "WowQuorvaneSightings = {\n\t[\"v\"] = 1,\n\t[\"id\"] = \"" + INSTALL_ID +
                   "\",\n\t[\"facts\"] = {\n\t},\n}\n");
  }
};

// The kill counts in Tracker.lua become imports under INSTALL_ID: numeric key 448 goes under ids
// as { 12 }, and the named key goes under names. The two unreadable files are only reported on
// standard error.
TEST_F(SyncHarness, TheJobWritesBothFilesWithImportsAndSaysWhatItCouldNotRead) {
  install("WowQuorvane");
  install("QuorvaneSearch");
  settings();
  collector_table("ACC");
  write_text(saved("ACC") / "Tracker.lua",
             "TrackerDB = { [\"kills\"] = { [448] = 12, [\"Defias Thug\"] = 4 } }\n");
  write_text(saved("ACC") / "Broken.lua", "BrokenDB = {\n");
  write_text(saved("OTHER") / "WowQuorvane.lua", "WowQuorvaneSightings = { v = ");

  // before and after bracket the run, so the file's `at` must fall inside it.
  const std::uint64_t before = unix_now();
  auto r = run({std::string(JOB)});
  const std::uint64_t after = unix_now();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.has(DONE));

  auto saved_ledger = quorvane::base::parse_json(read_text(ledger()));
  ASSERT_TRUE(saved_ledger);
  // The job creates the ledger with a 32-character secret.
  EXPECT_EQ(saved_ledger->get_string("secret")->size(), 32u);

  const std::string search = read_text(sync("QuorvaneSearch"));
  const std::uint64_t at = at_of(search);
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  // share is true as in settings, and sent and wanted are empty because the new ledger has nothing
  // in them.
  EXPECT_EQ(search, search_text(at, "true"));
  EXPECT_EQ(
      read_text(sync("WowQuorvane")),
      collector_text(at_of(read_text(sync("WowQuorvane"))), "", "",
                     "[\"" + INSTALL_ID +
                         "\"] = { ids = { [448] = { 12 } }, names = { [\"Defias Thug\"] = 4 } }"));

  EXPECT_NE(r.err.find("kills " + (saved("ACC") / "Broken.lua").string() +
                       ": SavedVariables parse error at line "),
            std::string::npos)
      << r.err;
  // A truncated collector file under another account is named with its path, and the job still
  // ends with its done line.
  EXPECT_NE(r.err.find("sightings " + (saved("OTHER") / "WowQuorvane.lua").string() +
                       ": SavedVariables parse error at line "),
            std::string::npos)
      << r.err;
}

// The ledger starts with a bad secret and two synced entries: one for this game's key and one for
// another key. The job replaces the secret and keeps both entries.
TEST_F(SyncHarness, ALedgerIsRepairedOrLeftAlone) {
  install("WowQuorvane");
  install("QuorvaneSearch");
  settings();
  const std::string id2(16, 'e');
  write_text(ledger(), R"({"secret":"NOT-A-SECRET","synced":{")" + key() + ":" + id2 +
                           R"(":7,"ffffffffffffffff:)" + id2 + R"(":9},"wanted":[7,0,7]})");
  auto r = run({std::string(JOB)});
  EXPECT_TRUE(r.has(DONE)) << r.err;
  auto repaired = quorvane::base::parse_json(read_text(ledger()));
  ASSERT_TRUE(repaired);
  EXPECT_NE(*repaired->get_string("secret"), "NOT-A-SECRET");
  EXPECT_EQ(repaired->get("synced")->as_map().size(), 2u);
  const std::string search = read_text(sync("QuorvaneSearch"));
  // Only the entry for this game's key reaches sent, as `["eee…"] = 7`. wanted [7,0,7] becomes
  // `[7] = true, [7] = true`: the 0 is dropped and the repeated 7 is kept.
  EXPECT_EQ(search,
            search_text(at_of(search), "true", "[\"" + id2 + "\"] = 7", "[7] = true, [7] = true"));

  // A ledger that does not read is never replaced, and no feedback file is written from it.
  fs::remove(sync("QuorvaneSearch"));
  fs::remove(sync("WowQuorvane"));
  // A duplicate key makes the ledger unreadable. It must stay byte for byte, and neither Sync.lua
  // may be recreated.
  write_text(ledger(), R"({"secret":"x","secret":"y"})");
  r = run({std::string(JOB)});
  EXPECT_TRUE(r.has(DONE)) << r.err;
  EXPECT_EQ(read_text(ledger()), R"({"secret":"x","secret":"y"})");
  EXPECT_FALSE(fs::exists(sync("QuorvaneSearch")));
  EXPECT_FALSE(fs::exists(sync("WowQuorvane")));
}

// The file was written an hour ago with the same content the job would produce. It is neither
// rewritten nor touched.
TEST_F(SyncHarness, AnUnchangedFileKeepsItsAtForSevenDaysAndAbsentAddOnsGetNoFolder) {
  install("QuorvaneSearch");
  settings();
  const std::uint64_t now = unix_now();
  const std::string recent = search_text(now - 3600, "true");
  write_text(sync("QuorvaneSearch"), recent);
  // Both access and modification times are set to a fixed past second, so that any rewrite shows
  // as a changed st_mtim.
  struct timespec old_times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sync("QuorvaneSearch").c_str(), old_times, 0), 0);

  auto r = run({std::string(JOB)});
  EXPECT_TRUE(r.has(DONE)) << r.err;
  EXPECT_EQ(read_text(sync("QuorvaneSearch")), recent);
  struct stat st {};
  ASSERT_EQ(::stat(sync("QuorvaneSearch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  // WowQuorvane was never installed, so the job creates no folder for it.
  EXPECT_FALSE(fs::exists(addon("WowQuorvane")));

  // A week on, the same content is written again with the time of the write.
  write_text(sync("QuorvaneSearch"), search_text(now - 604800, "true"));
  r = run({std::string(JOB)});
  EXPECT_TRUE(r.has(DONE)) << r.err;
  EXPECT_GE(at_of(read_text(sync("QuorvaneSearch"))), now);
}

// Settings are only patched with wowPath during the run. The search file is written with share =
// false, and the collector's file is not written although its add-on is installed.
TEST_F(SyncHarness, ASettingsChangeRewritesTheSearchFile) {
  install("WowQuorvane");
  install("QuorvaneSearch");
  auto r = run({R"({"id":1,"cmd":"update_settings","args":{"patch":{"wowPath":")" +
                    game().string() + R"("}}})",
                R"({"job":"refresh_everything"})"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // An unknown job is answered with a null id and a bad-request error. The run still exits 0.
  EXPECT_TRUE(r.has(R"({"id":null,"err":"bad request: unknown job refresh_everything"})"));
  const std::string search = read_text(sync("QuorvaneSearch"));
  EXPECT_EQ(search, search_text(at_of(search), "false"));
  EXPECT_FALSE(fs::exists(sync("WowQuorvane")));
}

}  // namespace
