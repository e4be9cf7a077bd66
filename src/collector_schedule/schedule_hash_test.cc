/*
 * Pins schedule_hash to known digests, checks that the NUL separator and the key both change the
 * result, and fixes the file name's padding and path.
 */
#include "collector_schedule/schedule_hash.h"

#include <gtest/gtest.h>

namespace quorvane::collector_schedule {
namespace {

// Expected values from `printf 'folder\0key' | sha256sum`, first 16 hex digits.
TEST(ScheduleHash, FirstEightDigestBytesBigEndian) {
  struct Case {
    std::string_view folder;
    std::string_view key;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"C:\\Games\\WoW", "0123456789abcdef0123456789abcdef", 0x0e8710d8e8b70818},
      {"/home/ann/Games/World of Warcraft/_retail_", "ffffffffffffffffffffffffffffffff",
       0xfc23643f49ec246c},
  };
  for (const Case& c : cases) EXPECT_EQ(schedule_hash(c.folder, c.key), c.hash) << c.folder;
}

TEST(ScheduleHash, TheSeparatorKeepsFolderAndKeyApart) {
  // Without the NUL these two pairs would hash the same text.
  EXPECT_NE(schedule_hash("C:\\WoW", "ab"), schedule_hash("C:\\WoWa", "b"));
  // A key that differs in one character changes the hash too.
  EXPECT_NE(schedule_hash("C:\\WoW", "ab"), schedule_hash("C:\\WoW", "ac"));
}

TEST(ScheduleHash, FileNameHasSixteenPaddedLowerCaseDigits) {
  EXPECT_EQ(schedule_file_name(0x0e8710d8e8b70818), "collector-schedule-0e8710d8e8b70818.json");
  // A small hash is padded with leading zeros to 16 digits.
  EXPECT_EQ(schedule_file_name(0xAB), "collector-schedule-00000000000000ab.json");
  // schedule_path only appends the file name to the archive folder.
  EXPECT_EQ(schedule_path("/data/archive", 1),
            std::filesystem::path("/data/archive/collector-schedule-0000000000000001.json"));
}

}  // namespace
}  // namespace quorvane::collector_schedule
