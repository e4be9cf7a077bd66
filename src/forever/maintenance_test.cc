/*
 * Runs the upkeep job against a temporary archive with a manual clock fixed at NOW. Each test
 * checks both passes through what is left on disk and the stderr lines the job wrote. The trim
 * tests cover the cutoff day, the record of handled days and how a malformed record is treated.
 * The prune tests cover cache expiry on either side of its edge, member data removal, stray
 * entries, and symbolic links both inside the forever folder and as the folder itself.
 */
#include "forever/maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/gzip.h"
#include "forever/cache_files.h"
#include "forever/record_writer.h"
#include "runtime/clock.h"
#include "tests/support/test_files.h"

namespace quorvane::forever {
namespace {

namespace fs = std::filesystem;

// 12:00 UTC on 13 December 2026.
constexpr std::uint64_t NOW = 1'797'163'200;
// The two times sit one second apart on the cache's expiry edge: the first is kept, the second
// removed.
constexpr std::uint64_t OLDEST_KEPT = NOW - 2'505'599;
constexpr std::uint64_t FIRST_EXPIRED = NOW - 2'505'600;

// Splits captured stderr on newlines; text after the last newline is dropped.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// A member record with only its fetch time, slug and name set, the slug doubling as the name.
MemberResponse member(std::string slug, std::uint64_t fetched_at) {
  MemberResponse m;
  m.fetched_at = fetched_at;
  m.character.slug = slug;
  m.character.name = slug;
  return m;
}

class MaintenanceTest : public ::testing::Test {
 protected:
  // Runs the job and gives what it wrote to stderr, one entry a line.
  std::vector<std::string> run() {
    ::testing::internal::CaptureStderr();
    prune_and_trim_task(archive_, forever_, clock_);
    return lines(::testing::internal::GetCapturedStderr());
  }

  void put_snapshot(std::string_view day, std::string_view json) {
    // Snapshots sit in the account folder as "<day>.json.gz", gzipped from the given text.
    test::write_text(account_ / (std::string(day) + ".json.gz"), base::gzip_bytes(json).value());
  }
  std::string snapshot_bytes(std::string_view day) {
    return test::read_text(account_ / (std::string(day) + ".json.gz"));
  }
  std::string snapshot_json(std::string_view day) {
    return base::gunzip_bytes(snapshot_bytes(day), 1 << 20).value();
  }

  test::TempDir tmp_;
  const fs::path archive_ = tmp_.path() / "archive";
  const fs::path forever_ = archive_ / "forever";
  const fs::path account_ = archive_ / "addon" / "Acct";
  runtime::ManualClock clock_{NOW};
};

TEST_F(MaintenanceTest, TrimsDaysBeforeTheCutoffOnceAndRecordsThem) {
  // Pretty-printed on purpose: a rewrite would come out compact.
  const std::string plain = "{ \"zelvikDB\": {\"chars\": 1} }";
  // With NOW on 13 December the cutoff is 2026-11-13: the three earlier days are past it and the
  // 13th is not.
  put_snapshot("2026-11-10", "not json");
  put_snapshot("2026-11-11", plain);
  // Other keys keep their order in the rewrite, which only drops the two market keys.
  put_snapshot("2026-11-12", R"({"b":1,"zelvikDB":{"markets":[1],"z":2,"auctionScan":{},"a":3}})");
  put_snapshot("2026-11-13", R"({"zelvikDB":{"markets":[1]}})");
  const std::string untouched = snapshot_bytes("2026-11-11");
  const std::string recent = snapshot_bytes("2026-11-13");

  const std::string unreadable =
      "archive trim " + (account_ / "2026-11-10.json.gz").string() + ": unreadable";
  // The unreadable day gives the only stderr line and is not recorded.
  EXPECT_EQ(run(), std::vector<std::string>{unreadable});
  EXPECT_EQ(snapshot_json("2026-11-12"), R"({"b":1,"zelvikDB":{"z":2,"a":3}})");
  // A day with nothing to strip keeps its bytes, pretty-printing included, yet it is recorded.
  EXPECT_EQ(snapshot_bytes("2026-11-11"), untouched);
  // The cutoff day itself is not older than the cutoff, so its markets stay.
  EXPECT_EQ(snapshot_bytes("2026-11-13"), recent);
  const std::string record = R"({"Acct":["2026-11-11","2026-11-12"]})";
  EXPECT_EQ(test::read_text(archive_ / "addon-trimmed.json"), record);

  // A second run reads nothing recorded again; the unreadable day is reported every time.
  const std::string trimmed = snapshot_bytes("2026-11-12");
  // Putting markets back into a recorded day shows that the second run never reopens it.
  put_snapshot("2026-11-12", R"({"zelvikDB":{"markets":"back"}})");
  EXPECT_EQ(run(), std::vector<std::string>{unreadable});
  EXPECT_EQ(snapshot_json("2026-11-12"), R"({"zelvikDB":{"markets":"back"}})");
  EXPECT_EQ(test::read_text(archive_ / "addon-trimmed.json"), record);

  // Without the record every old day is read once more; trimmed ones are recorded unchanged.
  put_snapshot("2026-11-12", R"({"zelvikDB":{"z":2}})");
  const std::string already = snapshot_bytes("2026-11-12");
  // Without the record the 12th is read again; having no market keys, it keeps its bytes and is
  // recorded again.
  fs::remove(archive_ / "addon-trimmed.json");
  EXPECT_EQ(run(), std::vector<std::string>{unreadable});
  EXPECT_EQ(snapshot_bytes("2026-11-12"), already);
  EXPECT_EQ(test::read_text(archive_ / "addon-trimmed.json"), record);
  // Unreadable snapshots are reported but never deleted.
  EXPECT_TRUE(fs::exists(account_ / "2026-11-10.json.gz"));
}

TEST_F(MaintenanceTest, MalformedRecordCountsAsEmptyAndOtherAccountsAreKept) {
  put_snapshot("2026-01-01", R"({"zelvikDB":{"auctionScan":1}})");
  // A text where a day list belongs, a non-text day, broken JSON and plain text each make the
  // record count as empty.
  for (const char* record : {R"({"Acct":"2026-01-01"})", R"({"Acct":[1]})", "[", "x"}) {
    test::write_text(archive_ / "addon-trimmed.json", record);
    EXPECT_TRUE(run().empty()) << record;
    // After the first pass the snapshot has no auctionScan left, yet the day is recorded each time
    // because the record was reset.
    EXPECT_EQ(test::read_text(archive_ / "addon-trimmed.json"), R"({"Acct":["2026-01-01"]})")
        << record;
  }
  // An account with no folder keeps its entry, and its unsorted days come back in byte order.
  test::write_text(archive_ / "addon-trimmed.json", R"({"Zed":["2025-01-01","2024-01-01"]})");
  fs::remove(account_ / "2026-01-01.json.gz");
  // An empty object has no zelvikDB and counts as handled.
  put_snapshot("2026-02-01", R"({})");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(test::read_text(archive_ / "addon-trimmed.json"),
            R"({"Acct":["2026-02-01"],"Zed":["2024-01-01","2025-01-01"]})");
}

TEST_F(MaintenanceTest, PrunesExpiredCacheFilesAndOldMemberData) {
  AccountCharacters list;
  // Saved at the expired edge, the list no longer reads as valid and is deleted.
  list.saved_at = FIRST_EXPIRED;
  write_account_characters(forever_, list);

  const fs::path eu = forever_ / "eu";
  GuildFile guild;
  guild.fetched_at = OLDEST_KEPT;
  guild.guild.slug = "g";
  // The roster is fresh while the "old" member entry is expired, so the file is rewritten without
  // it.
  guild.details = {{"old", member("old", FIRST_EXPIRED)}, {"young", member("young", OLDEST_KEPT)}};
  write_guild_file(eu / "guild-g.json", guild);
  // Fresh details only: kept byte for byte (the added white space would go on a rewrite).
  GuildFile fresh = guild;
  fresh.details.erase("old");
  const std::string fresh_text = serialize_guild_file(fresh) + "\n";
  test::write_text(eu / "guild-fresh.json", fresh_text);
  GuildFile stale = guild;
  stale.fetched_at = FIRST_EXPIRED;
  // A roster at the expired edge makes the whole file go, young member included.
  write_guild_file(eu / "guild-stale.json", stale);
  // An empty object does not read as a guild file and is deleted.
  test::write_text(eu / "guild-bad.json", "{}");
  write_character_file(eu / "character-kept.json", member("kept", OLDEST_KEPT));
  write_character_file(eu / "character-gone.json", member("gone", FIRST_EXPIRED));
  // A fetch time in the future counts as fresh.
  write_character_file(eu / "character-future.json", member("future", NOW + 100));
  test::write_text(eu / "notes.txt", "x");
  // A name that is not valid UTF-8 goes even though it ends in .json.
  test::write_text(eu / "\xff.json", "x");
  // A sub-folder cannot be removed as a file, which gives the only stderr line.
  fs::create_directories(eu / "sub");
  // Files directly in the forever folder are no region entries and stay.
  test::write_text(forever_ / "readme.txt", "x");

  const std::string sub_line = "forever prune " + (eu / "sub").string() + ": ";
  auto reported = run();
  ASSERT_EQ(reported.size(), 1u);
  // Only the prefix is compared; the error text after it comes from the file system.
  EXPECT_EQ(reported[0].substr(0, sub_line.size()), sub_line);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(eu)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"character-future.json", "character-kept.json",
                                            "guild-fresh.json", "guild-g.json", "sub"}));
  EXPECT_FALSE(fs::exists(forever_ / "account-characters.json"));
  EXPECT_TRUE(fs::exists(forever_ / "readme.txt"));
  EXPECT_EQ(read_guild_file(eu / "guild-g.json"), fresh);
  EXPECT_EQ(test::read_text(eu / "guild-fresh.json"), fresh_text);

  // A valid list stays; the sub-folder is reported at every run.
  list.saved_at = OLDEST_KEPT;
  write_account_characters(forever_, list);
  EXPECT_EQ(run().size(), 1u);
  EXPECT_TRUE(fs::exists(forever_ / "account-characters.json"));
}

TEST_F(MaintenanceTest, PruneNeverFollowsSymbolicLinks) {
  const fs::path outside = tmp_.path() / "outside";
  test::write_text(outside / "notes.txt", "keep");
  write_character_file(outside / "character-stale.json", member("stale", FIRST_EXPIRED));
  const std::string stale_text = test::read_text(outside / "character-stale.json");

  // A link in the forever folder is no region folder: what it points to is not pruned.
  fs::create_directories(forever_);
  fs::create_directory_symlink(outside, forever_ / "us");
  // A link inside a region folder goes as a link; its target stays.
  fs::create_directories(forever_ / "eu");
  fs::create_symlink(outside / "character-stale.json", forever_ / "eu" / "character-stale.json");
  fs::create_symlink(outside / "notes.txt", forever_ / "eu" / "notes.txt");
  // A link in the account list's place is deleted as the link.
  AccountCharacters list;
  list.saved_at = NOW;
  write_account_characters(outside, list);
  // The list behind the link is fresh, yet the entry in forever is deleted, and only as the link.
  fs::create_symlink(outside / "account-characters.json", forever_ / "account-characters.json");

  EXPECT_TRUE(run().empty());
  // The link itself stays too, since entries directly in forever are never removed, save the
  // account list.
  EXPECT_TRUE(fs::is_symlink(forever_ / "us"));
  EXPECT_EQ(test::read_text(outside / "notes.txt"), "keep");
  EXPECT_EQ(test::read_text(outside / "character-stale.json"), stale_text);
  EXPECT_TRUE(fs::exists(outside / "account-characters.json"));
  // symlink_status checks the links themselves, since exists would follow them to targets that
  // remain.
  EXPECT_FALSE(fs::exists(fs::symlink_status(forever_ / "eu" / "character-stale.json")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(forever_ / "eu" / "notes.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(forever_ / "account-characters.json")));
}

TEST_F(MaintenanceTest, ForeverFolderThatIsALinkIsLeftAlone) {
  const fs::path outside = tmp_.path() / "outside";
  test::write_text(outside / "eu" / "notes.txt", "keep");
  fs::create_directories(archive_);
  // The forever path itself is a link: nothing under its target may be touched, and nothing is
  // reported.
  fs::create_directory_symlink(outside, forever_);
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(test::read_text(outside / "eu" / "notes.txt"), "keep");
}

}  // namespace
}  // namespace quorvane::forever
