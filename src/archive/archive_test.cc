/*
 * Tests the archive helpers. day_name turns seconds since the epoch into a UTC date.
 * sanitize_folder_name turns an outside name into one folder name. list_archive_days and
 * list_subfolders list a folder's entries in name order, and read_json_gz reads a gzip-compressed
 * JSON file. The fixture gives each test its own temporary directory, and put writes raw bytes
 * into it. The listing tests also check that a missing folder gives an empty list, not an error.
 */
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "base/gzip.h"
#include "base/json.h"
#include "tests/support/test_files.h"

namespace quorvane::archive {
namespace {

namespace fs = std::filesystem;

class ArchiveTest : public ::testing::Test {
 protected:
  // Parent folders are created first so a name with a folder part can be written; the ofstream is
  // a temporary, so the file is closed and flushed before put returns.
  static void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  }

  test::TempDir tmp_;
  // Members are initialized in declaration order, so tmp_ must stay above dir_; swapping them
  // would read a TempDir that is not yet constructed.
  const fs::path dir_ = tmp_.path();
};

TEST(DayNameTest, UtcCalendarDates) {
  struct Case {
    std::uint64_t secs;
    const char* day;
  };
  // The cases cover the day boundary (86,400 seconds), the 2000 leap day, 2100 (not a leap year)
  // and the step to a five-digit year. For example, 951,782,400 / 86,400 = 11,016 days; 1970 to
  // 1999 take 10,957 days, which leaves 59, so the date lands on February 29.
  for (const Case& c : std::vector<Case>{{0, "1970-01-01"},
                                         {86'399, "1970-01-01"},
                                         {86'400, "1970-01-02"},
                                         {951'782'400, "2000-02-29"},
                                         {951'868'800, "2000-03-01"},
                                         {4'107'456'000, "2100-02-28"},
                                         {4'107'542'400, "2100-03-01"},
                                         {1'735'689'599, "2024-12-31"},
                                         {253'402'300'799, "9999-12-31"},
                                         {253'402'300'800, "10000-01-01"}}) {
    EXPECT_EQ(day_name(c.secs), c.day) << c.secs;
  }
  // Far-off times still give a date, not garbage or a crash.
  EXPECT_FALSE(day_name(UINT64_MAX).empty());
}

TEST(SanitizeFolderNameTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"123456789#1", "123456789_1"},
      {" ..Main..", "Main"},
      {"a/b:c", "a_b_c"},
      {"...", "_"},
      {"Zo\xC3\xAB", "Zo\xC3\xAB"},  // Zoë
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"\xE2\x80\x83 Acc-1_x.y \t", "Acc-1_x.y"},  // em space and tab trimmed
      {". a .", "a"},
      {"a\tb", "a_b"},
      {std::string("a\0b", 3), "a_b"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},          // 日本: letters
      {"\xE2\x85\xAB\xC2\xBD\xD9\xA3", "\xE2\x85\xAB\xC2\xBD\xD9\xA3"},  // Ⅻ ½ ٣: Nl No Nd
      {"a\xF0\x9F\x98\x80"
       "b",
       "a_b"},  // one emoji, four bytes, one "_"
      {"a\xFF"
       "b",
       "a_b"},  // invalid byte
      {"a\xEF\xBF\xBD"
       "b",
       "a_b"},  // U+FFFD
      {"..\\..", "_"},
      {"../x", "_x"},
  };
  // Beyond the table, every output is checked never to be "." or ".." and never to hold "/".
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_folder_name(c.in), c.out) << c.in;
    const std::string out = sanitize_folder_name(c.in);
    EXPECT_NE(out, ".");
    EXPECT_NE(out, "..");
    EXPECT_EQ(out.find('/'), std::string::npos);
  }
}

TEST_F(ArchiveTest, ListArchiveDaysKeepsSnapshotNamesOldestFirst) {
  // The stem need not be a date: "abcdefghij" is kept, while the nine-character "2025-1-31", the
  // upper-case suffix, the bare ".json" and the ".tmp" ending are all dropped.
  for (const char* name :
       {"2025-01-31.json.gz", "abcdefghij.json.gz", "2024-12-31.json.gz", "2025-1-31.json.gz",
        "backup.json.gz", "2025-01-31.JSON.GZ", "2025-01-31.json", "2025-01-31.json.tmp"}) {
    put(dir_ / name, "x");
  }
  // A directory with a matching name is listed like a file.
  fs::create_directories(dir_ / "2025-02-01.json.gz");  // entries of any kind count

  std::vector<std::string> days;
  for (const ArchiveDay& day : list_archive_days(dir_)) {
    days.push_back(day.day);
    // Each entry's file path is its day name plus ".json.gz" in the listed folder.
    EXPECT_EQ(day.file, dir_ / (day.day + ".json.gz"));
  }
  EXPECT_EQ(days,
            (std::vector<std::string>{"2024-12-31", "2025-01-31", "2025-02-01", "abcdefghij"}));
  EXPECT_TRUE(list_archive_days(dir_ / "missing").empty());
}

TEST_F(ArchiveTest, ListSubfoldersByNameWithLinksFollowed) {
  fs::create_directories(dir_ / "b");
  fs::create_directories(dir_ / "B");
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "bad\xFF");
  fs::create_directories(dir_ / "target");
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  put(dir_ / "file", "x");

  std::vector<std::string> names;
  for (const Subfolder& sub : list_subfolders(dir_)) {
    names.push_back(sub.name);
    EXPECT_EQ(sub.folder, dir_ / sub.name);
  }
  // The order is byte order, so "B" comes before "a". The directory symlink is listed, the plain
  // file is not, and the name holding the invalid byte 0xFF is absent.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "link", "target"}));
  EXPECT_TRUE(list_subfolders(dir_ / "missing").empty());
}

TEST_F(ArchiveTest, ReadJsonGz) {
  const std::string json = R"({"account":"A","savedAt":5,"zelvikDB":{"x":[1,2.5,"t"]}})";
  put(dir_ / "good.json.gz", base::gzip_bytes(json).value());
  auto read = read_json_gz(dir_ / "good.json.gz");
  ASSERT_TRUE(read.has_value()) << read.error();
  // Writing back the parsed value must give the exact input text, so 5, 2.5 and the key order
  // survive unchanged.
  EXPECT_EQ(base::to_json(*read), json);

  put(dir_ / "spaces.json.gz", base::gzip_bytes(" [1] \n").value());
  EXPECT_TRUE(read_json_gz(dir_ / "spaces.json.gz").has_value());

  // Each failure comes back as that step's own description.
  EXPECT_EQ(read_json_gz(dir_ / "missing.json.gz").error(),
            "No such file or directory (os error 2)");
  // Plain JSON under a ".gz" name fails at the decompression step.
  put(dir_ / "plain.json.gz", json);
  auto not_gzip = read_json_gz(dir_ / "plain.json.gz");
  ASSERT_FALSE(not_gzip.has_value());
  EXPECT_FALSE(not_gzip.error().empty());
  put(dir_ / "trailing.json.gz", base::gzip_bytes("{} x").value());
  // Text after the value fails with exactly the parser's own message, passed on unchanged.
  EXPECT_EQ(read_json_gz(dir_ / "trailing.json.gz").error(), base::parse_json("{} x").error());
  const std::string gz = base::gzip_bytes(json).value();
  // Dropping the last three bytes cuts into the gzip trailer, so reading must fail.
  put(dir_ / "cut.json.gz", gz.substr(0, gz.size() - 3));
  EXPECT_FALSE(read_json_gz(dir_ / "cut.json.gz").has_value());
}

}  // namespace
}  // namespace quorvane::archive
