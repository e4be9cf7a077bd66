/*
 * Tests other_addon_files, scan_kill_counters and import_entry on temporary game folders. They
 * cover which files are read, how counts merge within an account, the cache keyed on size and
 * modification second, parse-error lines, the size limit and taking an account's counts out. put
 * writes a file and then pins its modification time, so each test decides exactly when the cache
 * sees a change. scan captures standard error around a single scan so report lines can be counted.
 */
#include "sightings/discoveries/kill_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sightings/discoveries/kill_test_support.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;
using testing::counters;

// One fixed second for every write, so rewriting a file with the same length leaves its stamp
// unchanged.
constexpr std::int64_t T = 1'700'000'000;

fs::path account_file(const fs::path& game, std::string_view account, std::string_view file) {
  return game / "WTF" / "Account" / account / "SavedVariables" / file;
}

// The two levels account_files descends through, realm then character.
fs::path character_file(const fs::path& game, std::string_view account, std::string_view file) {
  return game / "WTF" / "Account" / account / "Realm" / "Char" / "SavedVariables" / file;
}

void set_mtime(const fs::path& path, std::int64_t secs) {
  // Access and modification times are both set, with zero nanoseconds, since the cache compares
  // whole seconds only.
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void put(const fs::path& path, std::string_view lua, std::int64_t mtime = T) {
  test::write_text(path, lua);
  set_mtime(path, mtime);
}

// The scan, with what it wrote to standard error.
struct Scanned {
  KillCountersByAccount accounts;
  std::string errors;
};

Scanned scan(const fs::path& game, KillCounterCache& cache) {
  ::testing::internal::CaptureStderr();
  Scanned out;
  out.accounts = scan_kill_counters(game, cache);
  out.errors = ::testing::internal::GetCapturedStderr();
  return out;
}

// A file is kept only if it ends in lower-case ".lua", lacks the "Blizzard_" prefix, and is
// neither of the two files read as sightings.
TEST(KillScan, ReadsOnlyOtherAddOnsLuaFiles) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "SavedVariables";
  for (const char* name : {"Tracker.lua", "Zelvik.lua", "Tracker.LUA", "Tracker.lua.bak",
                           "Blizzard_Kills.lua", "QuorvaneSearch.lua", "WowQuorvane.lua"}) {
    test::write_text(folder / name, "MobKills = { [448] = 3 }");
  }
  std::vector<fs::path> files = other_addon_files(folder);
  // Sorted here because other_addon_files returns directory order.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{folder / "Tracker.lua", folder / "Zelvik.lua"}));
  EXPECT_TRUE(other_addon_files(dir.path() / "missing").empty());

  const fs::path game = dir.path() / "game";
  for (const char* name :
       {"Tracker.LUA", "Blizzard_Kills.lua", "QuorvaneSearch.lua", "WowQuorvane.lua"}) {
    put(account_file(game, "A", name), "MobKills = { [448] = 3 }");
  }
  KillCounterCache cache;
  // None of these files is read, so the account has no counts and the cache, which holds only
  // files it read, stays empty.
  EXPECT_TRUE(scan(game, cache).accounts.empty());
  EXPECT_TRUE(cache.empty());
}

TEST(KillScan, MergesTheFilesOfEachAccountAndKeepsAccountsApart) {
  test::TempDir dir;
  const fs::path game = dir.path();
  put(account_file(game, "ALPHA", "Tracker.lua"), "MobKills = { [448] = 3, [30] = 8 }");
  put(character_file(game, "ALPHA", "Other.lua"),
      "Bestiary = { [448] = { kills = 9, name = \"Hogger\" } }");
  put(account_file(game, "BETA", "Tracker.lua"), "MobKills = { [448] = 1 }");
  // The test expects this table to yield no counts, so GAMMA is absent from the result though its
  // file is cached. "not-a-folder" is skipped because only sub-folders count as accounts.
  put(account_file(game, "GAMMA", "Tracker.lua"), "Settings = { [448] = 1 }");
  test::write_text(game / "WTF" / "Account" / "not-a-folder", "");

  KillCounterCache cache;
  const Scanned got = scan(game, cache);
  // ALPHA's 448 is max(3, 9) = 9 with the name from the character file; its 30 comes from the
  // account file alone.
  EXPECT_EQ(got.accounts, (KillCountersByAccount{{"ALPHA", counters({{448, 9, "Hogger"}, {30, 8}})},
                                                 {"BETA", counters({{448, 1}})}}));
  EXPECT_EQ(got.errors, "");
  EXPECT_EQ(cache.size(), 4u);  // GAMMA's file too: known to hold nothing
  // A missing game folder yields no accounts, and since no file is seen, the scan clears the cache
  // too.
  EXPECT_TRUE(scan(dir.path() / "no-game", cache).accounts.empty());
}

TEST(KillScan, ReadsAFileAgainOnlyWhenItsSizeOrTimeChanges) {
  test::TempDir dir;
  const fs::path game = dir.path();
  const fs::path file = account_file(game, "A", "Tracker.lua");
  put(file, "MobKills = { [448] = 12 }");
  KillCounterCache cache;
  ASSERT_EQ(scan(game, cache).accounts.at("A"), counters({{448, 12}}));

  // Same size, same second: the new content is not read.
  put(file, "MobKills = { [448] = 13 }");
  EXPECT_EQ(scan(game, cache).accounts.at("A"), counters({{448, 12}}));

  // Only the time moves, and that alone forces a fresh read.
  put(file, "MobKills = { [448] = 13 }", T + 1);
  EXPECT_EQ(scan(game, cache).accounts.at("A"), counters({{448, 13}}));

  // "140" is one byte longer, so the size change triggers a read even within the same second.
  put(file, "MobKills = { [448] = 140 }", T + 1);
  EXPECT_EQ(scan(game, cache).accounts.at("A"), counters({{448, 140}}));
  EXPECT_EQ(cache.at(file).size, fs::file_size(file));
  EXPECT_EQ(cache.at(file).mtime_secs, static_cast<std::uint64_t>(T + 1));
}

TEST(KillScan, ForgetsFilesThatAreGone) {
  test::TempDir dir;
  const fs::path game = dir.path();
  put(account_file(game, "A", "Tracker.lua"), "MobKills = { [448] = 12 }");
  put(account_file(game, "A", "Gone.lua"), "MobKills = { [30] = 1 }");
  KillCounterCache cache;
  scan(game, cache);
  ASSERT_EQ(cache.size(), 2u);
  fs::remove(account_file(game, "A", "Gone.lua"));
  // The cache keeps only files seen by the latest scan, so Gone.lua's entry is erased.
  EXPECT_EQ(scan(game, cache).accounts.at("A"), counters({{448, 12}}));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains(account_file(game, "A", "Tracker.lua")));
}

TEST(KillScan, AFileThatDoesNotParseIsReportedOnceAndCachedUntilItChanges) {
  // 201 tables nested inside one another, which the test expects the parser to reject just as it
  // rejects the truncated table.
  std::string too_deep = "Deep = ";
  for (int i = 0; i < 201; ++i) too_deep += "{ ";
  for (int i = 0; i < 201; ++i) too_deep += "} ";
  for (const std::string& broken : {std::string("MobKills = { [448] = "), too_deep}) {
    test::TempDir dir;
    const fs::path game = dir.path();
    const fs::path file = account_file(game, "A", "Broken.lua");
    put(file, broken);
    put(account_file(game, "A", "Tracker.lua"), "MobKills = { [448] = 12 }");
    KillCounterCache cache;

    const Scanned first = scan(game, cache);
    EXPECT_EQ(first.accounts.at("A"), counters({{448, 12}}));
    // Exactly one report line for the broken file, while the account still gets the counts from
    // Tracker.lua.
    EXPECT_TRUE(first.errors.starts_with("kills " + file.string() +
                                         ": SavedVariables parse error at line "))
        << first.errors;
    EXPECT_EQ(std::count(first.errors.begin(), first.errors.end(), '\n'), 1);
    EXPECT_TRUE(first.errors.ends_with("\n"));
    EXPECT_TRUE(cache.at(file).counters.empty());

    // An unchanged stamp means no reread and so no second report; changing only the time brings
    // back the identical line.
    EXPECT_EQ(scan(game, cache).errors, "");
    set_mtime(file, T + 1);
    EXPECT_EQ(scan(game, cache).errors, first.errors);
  }
}

// The limit is 32 << 20 = 33,554,432 bytes. A file of exactly that size is read, and its zero
// bytes fail to parse. A file one byte larger is never opened but is still cached with its size
// and no counts.
TEST(KillScan, NeverReadsAFileOver32MiB) {
  test::TempDir dir;
  const fs::path game = dir.path();
  // Sparse files of zero bytes: reading one would report a parse error.
  const fs::path at_limit = account_file(game, "A", "AtLimit.lua");
  const fs::path over = account_file(game, "B", "Over.lua");
  for (const fs::path& file : {at_limit, over}) {
    test::write_text(file, "");
    // Resizing makes zero-filled files without writing their contents.
    fs::resize_file(file, file == over ? MAX_KILL_FILE_BYTES + 1 : MAX_KILL_FILE_BYTES);
    set_mtime(file, T);
  }
  KillCounterCache cache;
  const Scanned got = scan(game, cache);
  EXPECT_TRUE(got.accounts.empty());
  EXPECT_TRUE(got.errors.starts_with("kills " + at_limit.string() + ": ")) << got.errors;
  EXPECT_EQ(got.errors.find(over.string()), std::string::npos) << got.errors;
  EXPECT_EQ(cache.at(over).size, MAX_KILL_FILE_BYTES + 1);
  EXPECT_TRUE(cache.at(over).counters.empty());
}

TEST(KillImports, TakeTheAccountsCountersOut) {
  KillCountersByAccount scanned = {{"A", counters({{448, 3}})}, {"B", counters({{30, 1}})}};
  // The counters are moved out and the account's entry erased, so a second import for "A" finds
  // nothing and "B" stays.
  const auto entry = import_entry(scanned, "A", "0123456789abcdef");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->first, "0123456789abcdef");
  EXPECT_EQ(entry->second, counters({{448, 3}}));
  EXPECT_FALSE(scanned.contains("A"));
  EXPECT_FALSE(import_entry(scanned, "A", "0123456789abcdef").has_value());
  EXPECT_FALSE(import_entry(scanned, "C", "0123456789abcdef").has_value());
  EXPECT_TRUE(scanned.contains("B"));
}

}  // namespace
}  // namespace quorvane::sightings
