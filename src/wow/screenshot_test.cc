/*
 * Lays out Screenshots folders of plain files, sparse files, links and FIFOs with chosen
 * modification times, then checks which image latest_screenshot answers at the fixed time NOW,
 * when it answers nothing, its JSON form and a failed read's error.
 */
#include "wow/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "wow/game_folder_fixture.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint64_t NOW = 1'700'000'000;

enum class Kind { File, Sparse, Link, Fifo };

struct Entry {
  std::string name;
  std::int64_t mtime;
  Kind kind = Kind::File;
  std::uint64_t size = 3;  // Sparse only; a File holds "img"
};

struct Case {
  std::string label;
  std::vector<Entry> entries;
  std::uint64_t max_age;
  std::string expected;  // the answered name, or "" for nothing
};

void lay_out(const fs::path& shots, const Entry& e) {
  const fs::path path = shots / e.name;
  switch (e.kind) {
    case Kind::File:
      testing::put_file(path, "img");
      break;
    case Kind::Sparse:
      // The file is made empty and then lengthened, so a size above MAX_SCREENSHOT_BYTES needs no
      // bytes written by the test.
      testing::put_file(path, "");
      fs::resize_file(path, e.size);
      break;
    case Kind::Link:
      testing::put_file(shots.parent_path() / "target.bin", "linked");
      fs::create_symlink(shots.parent_path() / "target.bin", path);
      break;
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
  }
  // For a link the time goes on the target, so the link would be the newest image if it were
  // followed.
  if (e.kind != Kind::Link)
    testing::set_mtime(path, e.mtime);
  else
    testing::set_mtime(shots.parent_path() / "target.bin", e.mtime);
}

TEST(LatestScreenshot, ChoosesTheNewestImageByTheRules) {
  const std::int64_t now = static_cast<std::int64_t>(NOW);
  // In "equal times" the listing gives a.jpeg then b.png, the reversed order puts b.png first and
  // the stable sort by time keeps it there; a time after NOW counts as age 0; ".png" has no
  // extension under std::filesystem's rules.
  const std::vector<Case> cases = {
      {"newest wins, extension case ignored",
       {{"shot1.jpg", now - 100}, {"shot2.PNG", now - 50}},
       3600,
       "shot2.PNG"},
      {"equal times: the later listed", {{"b.png", now - 10}, {"a.jpeg", now - 10}}, 3600, "b.png"},
      {"newest one byte too large, no fallback",
       {{"old.png", now - 100}, {"big.png", now - 10, Kind::Sparse, MAX_SCREENSHOT_BYTES + 1}},
       3600,
       ""},
      {"exactly the limit",
       {{"big.png", now - 10, Kind::Sparse, MAX_SCREENSHOT_BYTES}},
       3600,
       "big.png"},
      {"exactly the maximum age", {{"s.jpg", now - 60}}, 60, "s.jpg"},
      {"one second too old, no fallback", {{"s.jpg", now - 61}, {"t.jpg", now - 70}}, 60, ""},
      {"future time is age 0", {{"s.jpg", now + 5000}}, 0, "s.jpg"},
      {"not images",
       {{"shot.gif", now}, {"shot.jpg.bak", now}, {".png", now}, {"png", now}},
       3600,
       ""},
      {"a link is passed over",
       {{"old.png", now - 100}, {"new.png", now - 10, Kind::Link}},
       3600,
       "old.png"},
      {"a pipe is passed over without blocking",
       {{"old.png", now - 100}, {"new.png", now - 10, Kind::Fifo}},
       3600,
       "old.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path shots = dir.path() / "Screenshots";
    testing::make_dirs(shots);
    for (const Entry& e : c.entries) lay_out(shots, e);
    // latest_screenshot answers an error only when a read fails, so every case here must give a
    // value, empty or not.
    auto shot = latest_screenshot(dir.path(), c.max_age, NOW);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    if (c.expected.empty()) {
      EXPECT_FALSE(shot->has_value()) << (*shot)->name;
    } else {
      ASSERT_TRUE(shot->has_value());
      EXPECT_EQ((*shot)->name, c.expected);
    }
  }
}

TEST(LatestScreenshot, AnswersNameTimeMimeAndBase64) {
  TempDir dir;
  const fs::path path = dir.path() / "Screenshots" / "WoWScrnShot_1.jpeg";
  testing::put_file(path, std::string("\xff\xd8\xff\x00\x01", 5));
  // The nanoseconds are dropped: takenAt is the whole second, and the age of 10 s is within 60.
  testing::set_mtime(path, 1'699'999'990, 999'999'999);
  auto shot = latest_screenshot(dir.path(), 60, NOW);
  ASSERT_TRUE(shot.has_value() && shot->has_value());
  EXPECT_EQ(base::to_json(screenshot_to_value(**shot)),
            R"({"name":"WoWScrnShot_1.jpeg","takenAt":1699999990,"mime":"image/jpeg",)"
            R"("data":"/9j/AAE="})");
}

TEST(LatestScreenshot, NoFolderMeansNothing) {
  TempDir dir;
  // A missing Screenshots folder lists nothing and so answers nothing rather than an error.
  auto shot = latest_screenshot(dir.path(), 60, NOW);
  ASSERT_TRUE(shot.has_value());
  EXPECT_FALSE(shot->has_value());
}

TEST(LatestScreenshot, AnUnreadableNewestFileIsAnError) {
  // Root reads a file whatever its mode bits, so the open would succeed and the expected error
  // could not appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const fs::path path = dir.path() / "Screenshots" / "s.png";
  testing::put_file(path, "img");
  ::chmod(path.c_str(), 0);
  auto shot = latest_screenshot(dir.path(), 3600, NOW + 10);
  ASSERT_FALSE(shot.has_value());
  EXPECT_EQ(shot.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace quorvane::wow
