/*
 * Checks the schedule file's text form and its file handling. The text tests pin the exact compact
 * output, round-trip schedules through schedule_json and parse_schedule (including the largest
 * 64-bit value and an hours of 6), and list strict-reading cases where std::nullopt means invalid.
 * The file tests use a TempDir: a saved file reads back, a missing file is told apart from link,
 * folder, oversized, invalid and FIFO files, and a save fails with a message when a plain file
 * stands where the archive folder should be.
 */
#include "collector_schedule/schedule_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/test_files.h"

namespace quorvane::collector_schedule {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// A schedule without cabinet_retry must still write the member, as null.
TEST(ScheduleFile, WrittenCompactWithTheKeysInOrder) {
  EXPECT_EQ(schedule_json({.hours = 12, .last_success = 0, .due = 1'700'020'000}),
            R"({"hours":12,"last_success":0,"due":1700020000,"cabinet_retry":null})");
  EXPECT_EQ(schedule_json({.hours = 24,
                           .last_success = 1'699'990'000,
                           .due = 1'700'020'000,
                           .cabinet_retry = 18'446'744'073'709'551'615ULL}),
            R"({"hours":24,"last_success":1699990000,"due":1700020000,)"
            R"("cabinet_retry":18446744073709551615})");
}

TEST(ScheduleFile, ReadsWhatItWrites) {
  const Schedule schedules[] = {
      {.hours = 12, .last_success = 0, .due = 5},
      {.hours = 24, .last_success = 7, .due = 9, .cabinet_retry = 11},
      {.hours = 6, .last_success = 18'446'744'073'709'551'615ULL, .due = 0, .cabinet_retry = 0},
  };
  for (const Schedule& s : schedules) {
    auto read = parse_schedule(schedule_json(s));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, s);
  }
}

// The valid cases show that member order, surrounding whitespace and extra members do not matter;
// the invalid ones cover missing fields, non-integers such as 12.0 or 3e9, negatives, strings,
// null, values past 2^64 - 1, a repeated key, trailing text, an array and empty text.
TEST(ScheduleFile, StrictReading) {
  struct Case {
    std::string text;
    std::optional<Schedule> read;  // none: invalid
  };
  const Case cases[] = {
      {R"({"due":3,"last_success":2,"hours":24})", Schedule{24, 2, 3, std::nullopt}},
      {R"({"hours":12,"last_success":2,"due":3,"cabinet_retry":null})",
       Schedule{12, 2, 3, std::nullopt}},
      {R"({"hours":12,"last_success":2,"due":3,"extra":[1.5,"x"]})",
       Schedule{12, 2, 3, std::nullopt}},
      {R"({"hours":12,"last_success":2,"due":3,"cabinet_retry":4})", Schedule{12, 2, 3, 4}},
      {R"( {"hours":12,"last_success":2,"due":3} )", Schedule{12, 2, 3, std::nullopt}},
      // A wrong `hours` is read as it is; the loop repairs it.
      {R"({"hours":6,"last_success":2,"due":3})", Schedule{6, 2, 3, std::nullopt}},
      {R"({"last_success":2,"due":3})", std::nullopt},
      {R"({"hours":12,"due":3})", std::nullopt},
      {R"({"hours":12,"last_success":2})", std::nullopt},
      {R"({"hours":12.0,"last_success":2,"due":3})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":3e9})", std::nullopt},
      {R"({"hours":12,"last_success":-1,"due":3})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":"3"})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":null})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":18446744073709551616})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":3,"cabinet_retry":4.0})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":3,"cabinet_retry":false})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":3,"due":4})", std::nullopt},
      {R"({"hours":12,"last_success":2,"due":3} x)", std::nullopt},
      {R"([12,2,3])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = parse_schedule(c.text);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

TEST(ScheduleFile, SavedFileReadsBackAndTheFolderIsMade) {
  TempDir dir;
  // The archive folder does not exist yet; save_schedule is expected to create it.
  const fs::path path = dir.path() / "archive" / "collector-schedule-0000000000000001.json";
  const Schedule s{.hours = 24, .last_success = 1, .due = 2, .cabinet_retry = 3};
  ASSERT_TRUE(save_schedule(path, s).has_value());
  // The file on disk holds exactly schedule_json's text.
  EXPECT_EQ(read_text(path), schedule_json(s));
  auto read = read_schedule(path);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(*read, s);
}

TEST(ScheduleFile, MissingIsToldApartFromEveryOtherFailure) {
  TempDir dir;
  const fs::path archive = dir.path() / "archive";
  const std::string good = schedule_json({.hours = 12, .last_success = 0, .due = 1});

  auto missing = read_schedule(archive / "none.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ScheduleReadError::Kind::Missing);

  write_text(archive / "target.json", good);
  // A link to a valid file, so only its being a link can make it fail.
  fs::create_symlink(archive / "target.json", archive / "link.json");
  fs::create_directories(archive / "folder.json");
  // Spaces after the good JSON push the file past SCHEDULE_FILE_LIMIT, so only its size can make
  // it fail.
  write_text(archive / "large.json", good + std::string(SCHEDULE_FILE_LIMIT, ' '));
  write_text(archive / "invalid.json", R"({"hours":12})");
  ASSERT_TRUE(test::make_fifo(archive / "fifo.json"));

  for (const char* name : {"link.json", "folder.json", "large.json", "invalid.json", "fifo.json"}) {
    // returns_within bounds each read at five seconds, so a read that blocks on the FIFO fails the
    // test instead of hanging it.
    bool returned = test::returns_within(std::chrono::seconds(5), {archive / "fifo.json"}, [&] {
      auto read = read_schedule(archive / name);
      ASSERT_FALSE(read.has_value()) << name;
      EXPECT_EQ(read.error().kind, ScheduleReadError::Kind::Failed) << name;
      // Every failure must carry a message.
      EXPECT_FALSE(read.error().text.empty()) << name;
    });
    EXPECT_TRUE(returned) << name << " held the reader";
  }
}

TEST(ScheduleFile, AFailedSaveSaysWhy) {
  TempDir dir;
  // A regular file named archive stands where the folder would be created, so the save cannot
  // succeed.
  write_text(dir.path() / "archive", "a file where the folder should be");
  auto saved = save_schedule(dir.path() / "archive" / "s.json", {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace quorvane::collector_schedule
