/*
 * Tests the sync texts byte for byte, the reading of an existing file's `at`, and the rules for
 * when write_collector_sync and write_search_sync rewrite a file. The FeedbackWrite fixture builds
 * a game folder in a temporary directory, installs an add-on by writing its .toc file, and
 * back-dates a file's modification time. A rewrite then shows up even when it puts back identical
 * bytes.
 */
#include "sightings/feedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "luasv/luasv.h"
#include "sightings/install_key.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;

// Two ids the ledger accepts, 16 and 64 characters long; ID_A sorts before ID_B, so it is listed
// first in sent.
const std::string ID_A(16, 'a');
const std::string ID_B = std::string(63, 'b') + "0";
// A fixed clock in Unix seconds; the write tests shift it by offsets such as the 604800 seconds of
// seven days.
constexpr std::uint64_t NOW = 1'800'000'000;

std::string collector_text(const SightingsLedger& ledger, const std::string& key,
                           const KillImports& imports, std::uint64_t at) {
  return collector_sync_text(install_sent_entries(ledger, key), wanted_items(ledger), imports)
      .with_at(at);
}

TEST(FeedbackText, AnEmptyLedgerGivesEmptyTables) {
  const SightingsLedger ledger;
  // With nothing to list, each table prints as "{  }", the opening "{ " followed directly by the
  // closing " }".
  EXPECT_EQ(collector_text(ledger, "k", {}, 5),
            "-- Written by the Quorvane app after each upload (quorvane.app docs/sightings.md).\n"
            "WowQuorvaneSync = { v = 1, app = { at = 5 }, sent = {  }, wanted = { items = {  } }, "
            "imports = {  } }\n");
  // The search text puts a space before the comma that follows the `at`.
  EXPECT_EQ(search_sync_text({}, {}, false).with_at(0),
            "-- Written by the Quorvane app.\n"
            "QuorvaneSearchSync = { v = 1, app = { at = 0 , share = false }, sent = {  }, "
            "wanted = { items = {  } } }\n");
}

TEST(FeedbackText, SentEntriesAreThisFoldersValidIdsInIdOrder) {
  const std::string key = install_key("/games/wow");
  const std::string other = install_key("/games/other");
  SightingsLedger ledger;
  // The ledger map is ordered, so ID_A comes before ID_B whatever the order here; only those two
  // end up in sent.
  ledger.synced = {
      {key + ":" + ID_B, 9},
      {key + ":" + ID_A, 4},
      {key + ":" + std::string(15, 'a'), 1},        // too short
      {key + ":" + std::string(65, 'a'), 1},        // too long
      {key + ":" + std::string(15, 'a') + "A", 1},  // upper case
      {other + ":" + ID_A, 2},                      // another game folder
      {key + "x:" + ID_A, 3},                       // a key that only starts alike
  };
  // 0 and -5 are dropped and 7 stays twice.
  ledger.wanted = {7, 0, -5, 7, 19};
  KillImports imports;
  // The tab and the quotes in this name check how kill import names are escaped.
  imports[ID_A].add_name("Tab\there \"quoted\"", 3);
  EXPECT_EQ(
      search_sync_text(install_sent_entries(ledger, key), wanted_items(ledger), true).with_at(12),
      "-- Written by the Quorvane app.\n"
      "QuorvaneSearchSync = { v = 1, app = { at = 12 , share = true }, sent = { [\"" +
          ID_A + "\"] = 4, [\"" + ID_B +
          "\"] = 9 }, wanted = { items = { [7] = true, [7] = true, "
          "[19] = true } } }\n");
  const std::string collector = collector_text(ledger, key, imports, 12);
  EXPECT_NE(
      collector.find("imports = { [\"" + ID_A +
                     "\"] = { ids = {  }, names = { [\"Tab\\9here \\\"quoted\\\"\"] = 3 } } } }\n"),
      std::string::npos)
      << collector;

  // What the game's loader reads back is what was meant.
  auto doc = luasv::parse_saved_variables(collector);
  ASSERT_TRUE(doc) << doc.error();
  const base::Value* sync = doc->find("WowQuorvaneSync");
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->get("sent")->get(ID_B)->as_int(), 9);
  // The two [7] keys collapse to one when read, leaving 7 and 19.
  EXPECT_EQ(sync->get("wanted")->get("items")->as_map().size(), 2u);
  EXPECT_EQ(sync->get("imports")->get(ID_A)->get("names")->get("Tab\there \"quoted\"")->as_int(),
            3);
}

TEST(FeedbackText, TheAtOfAnExistingFile) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> at;
  };
  // Each case is an existing text and the `at` read from it, or none.
  const std::vector<Case> cases = {
      {"X = { v = 1, app = { at = 1700000000 }, sent", 1700000000},
      {"app = { at = +12 , share", 12},
      {"app = { at = 0012 }", 12},
      {"app = { at = -1 }", std::nullopt},
      {"app = { at = + }", std::nullopt},
      {"app = { at =  }", std::nullopt},
      {"app = { at = 12", std::nullopt},                      // no space after it
      {"app = { at = 99999999999999999999 }", std::nullopt},  // past 64 bits
      {"app = { at = 1e5 }", std::nullopt},
      {"app = {at = 5 }", std::nullopt},
      {"app = { at = 7 } app = { at = 9 }", 7},  // the first one counts
  };
  for (const Case& c : cases) EXPECT_EQ(sync_file_at(c.text), c.at) << c.text;
}

class FeedbackWrite : public ::testing::Test {
 protected:
  fs::path addon(std::string_view folder) { return dir_.path() / "Interface" / "AddOns" / folder; }
  fs::path sync(std::string_view folder) { return addon(folder) / "Sync.lua"; }
  void install(std::string_view folder) {
    test::write_text(addon(folder) / (std::string(folder) + ".toc"), "## Version: 1\n");
  }
  // Marks the file so a rewrite shows even when it puts back the same bytes.
  void age(const fs::path& path) {
    // Thirty days back, far from any time a write would set.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    stamp_ = fs::last_write_time(path);
  }
  bool untouched(const fs::path& path) { return fs::last_write_time(path) == stamp_; }

  test::TempDir dir_;
  fs::file_time_type stamp_;
};

TEST_F(FeedbackWrite, NothingIsWrittenOrMadeForAnAddOnThatIsNotInstalled) {
  // A folder without its .toc is not an installed add-on.
  fs::create_directories(addon("WowQuorvane"));  // a folder without its .toc
  write_collector_sync(dir_.path(), {}, {}, NOW);
  write_search_sync(dir_.path(), {}, true, NOW);
  EXPECT_FALSE(fs::exists(sync("WowQuorvane")));
  // Not even the search add-on's folder is made.
  EXPECT_FALSE(fs::exists(addon("QuorvaneSearch")));
}

TEST_F(FeedbackWrite, AnUnchangedFileIsLeftAloneForSevenDays) {
  install("QuorvaneSearch");
  const fs::path file = sync("QuorvaneSearch");
  write_search_sync(dir_.path(), {}, true, NOW);
  const std::string first = test::read_text(file);
  EXPECT_EQ(first, search_sync_text({}, {}, true).with_at(NOW));
  age(file);

  // 604799 seconds is exactly MAX_UNCHANGED_AGE_SECS, the last second an unchanged file is kept.
  write_search_sync(dir_.path(), {}, true, NOW + 604799);
  EXPECT_TRUE(untouched(file));
  EXPECT_EQ(test::read_text(file), first);

  // One second later the file is rewritten with the new `at`.
  write_search_sync(dir_.path(), {}, true, NOW + 604800);
  EXPECT_EQ(test::read_text(file), search_sync_text({}, {}, true).with_at(NOW + 604800));
}

TEST_F(FeedbackWrite, ChangedOrForeignContentIsRewrittenWithNow) {
  install("WowQuorvane");
  const fs::path file = sync("WowQuorvane");
  const std::string key = install_key(dir_.path().native());
  SightingsLedger wanting;
  wanting.wanted = {5};
  const std::string earlier = collector_text({}, key, {}, NOW - 10);
  std::string zero_padded = earlier;
  // Puts a zero in front of the digits: sync_file_at still reads NOW - 10, but the text no longer
  // equals with_at(NOW - 10), so it must be rewritten.
  zero_padded.insert(earlier.find("at = ") + 5, "0");
  struct Case {
    std::string name;
    std::string existing;
    SightingsLedger ledger;
  };
  // "content changed" fails because the ledger now wants item 5, "at in the future" because NOW +
  // 1 is past NOW, "no at" for lack of the mark, and "not UTF-8" because of its \xff byte.
  const std::vector<Case> cases = {
      {"content changed", earlier, wanting},
      {"at in the future", collector_text({}, key, {}, NOW + 1), {}},
      {"no at", "WowQuorvaneSync = { v = 1 }\n", {}},
      {"not UTF-8", earlier + "\xff", {}},
      {"at with a leading zero", zero_padded, {}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the file and must end with the text for NOW.
    test::write_text(file, c.existing);
    write_collector_sync(dir_.path(), c.ledger, {}, NOW);
    EXPECT_EQ(test::read_text(file), collector_text(c.ledger, key, {}, NOW)) << c.name;
  }
}

TEST_F(FeedbackWrite, AnEarlierAtIsKeptWhenNothingElseChanged) {
  install("WowQuorvane");
  const fs::path file = sync("WowQuorvane");
  const std::string key = install_key(dir_.path().native());
  // An `at` 100 seconds old, well inside seven days, with nothing else changed.
  const std::string old_text = collector_text({}, key, {}, NOW - 100);
  test::write_text(file, old_text);
  age(file);
  write_collector_sync(dir_.path(), {}, {}, NOW);
  EXPECT_TRUE(untouched(file));
  EXPECT_EQ(test::read_text(file), old_text);
}

TEST_F(FeedbackWrite, AFailedWriteIsOneLineOnStandardError) {
  install("QuorvaneSearch");
  // A directory at the file's path makes the write fail.
  fs::create_directories(sync("QuorvaneSearch") / "in-the-way");  // a folder at the file's name
  ::testing::internal::CaptureStderr();
  write_search_sync(dir_.path(), {}, false, NOW);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("sightings " + sync("QuorvaneSearch").string() + ": ")) << err;
  // Exactly one newline, so the error is one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(FeedbackWrite, ALinkAtTheFileIsReplacedAndNeverWrittenThrough) {
  install("QuorvaneSearch");
  const fs::path elsewhere = dir_.path() / "elsewhere.lua";
  const std::string current = search_sync_text({}, {}, true).with_at(NOW);
  test::write_text(elsewhere, current);
  // The sync file is a symbolic link to a file that already holds the current text.
  fs::create_symlink(elsewhere, sync("QuorvaneSearch"));
  write_search_sync(dir_.path(), {}, true, NOW);
  // After the write a regular file with the same text stands at the path, and the linked file is
  // left as it was.
  EXPECT_FALSE(fs::is_symlink(sync("QuorvaneSearch")));
  EXPECT_EQ(test::read_text(sync("QuorvaneSearch")), current);
  EXPECT_EQ(test::read_text(elsewhere), current);
}

}  // namespace
}  // namespace quorvane::sightings
