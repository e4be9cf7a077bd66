/*
 * Tests swap_addon_folder and recover_interrupted_swap on a temporary AddOns folder, using a v.txt
 * file whose text tells which version a folder holds. The recovery is run on each folder state a
 * cut-short swap can leave. The swap is driven with rename functions that fail, either at once or
 * after a set number of renames. Every failure must leave a state that the recovery turns back
 * into the previous live folder.
 */
#include "addons/swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "addons/zip_fixture.h"
#include "tests/support/test_files.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;
using quorvane::test::read_text;
using quorvane::test::TempDir;
using quorvane::test::write_text;

class SwapTest : public ::testing::Test {
 protected:
  fs::path addons() const { return dir_.path() / "AddOns"; }
  fs::path live() const { return addons() / "Zelvik"; }
  fs::path staging() const { return addons() / ".quorvane-install-zelvik"; }

  void SetUp() override { fs::create_directories(addons()); }

  TempDir dir_;
};

TEST_F(SwapTest, RecoveryLeavesOneWholeVersionForEveryStateACrashLeaves) {
  struct Case {
    const char* state;
    bool has_new, marker, old, live;
    std::string live_after;  // the version file's content; "" for no live folder
    bool put_back;
  };
  // Each row is a state on disk. The live text after recovery is "old" only when the live folder
  // is missing and old exists, and only then is the put back written to standard error.
  const Case cases[] = {
      {"no job", false, false, false, true, "live", false},
      {"no job, no add-on", false, false, false, false, "", false},
      {"building", true, false, false, true, "live", false},
      {"marked, live not moved yet", true, true, false, true, "live", false},
      {"between the renames", true, true, true, false, "old", true},
      {"swapped, marker left", false, true, true, true, "live", false},
      {"swapped", false, false, true, true, "live", false},
      // The live folder gone without a marker: `old` is the only copy and comes back.
      {"old only", false, false, true, false, "old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Each case starts from an empty AddOns folder.
    fs::remove_all(addons());
    fs::create_directories(addons());
    if (c.live) write_text(live() / "v.txt", "live");
    if (c.has_new) write_text(staging() / "new" / "Zelvik" / "v.txt", "new");
    if (c.marker) write_text(staging() / "swapping", "");
    if (c.old) write_text(staging() / "old" / "v.txt", "old");

    ::testing::internal::CaptureStderr();
    auto recovered = recover_interrupted_swap(addons(), staging(), "Zelvik");
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    // symlink_status makes a leftover link count as existing too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging())));
    if (c.live_after.empty()) {
      EXPECT_FALSE(fs::exists(live()));
    } else {
      EXPECT_EQ(read_text(live() / "v.txt"), c.live_after);
    }
    EXPECT_EQ(diagnostics, c.put_back ? "addons: put back the earlier Zelvik\n" : "");
  }
}

// Neither AddOns nor the staging folder exists, and recovery reports success instead of failing to
// open AddOns.
TEST_F(SwapTest, RecoveryWithoutAnAddOnFolderIsNothingToDo) {
  EXPECT_TRUE(recover_interrupted_swap(dir_.path() / "none",
                                       dir_.path() / "none" / ".quorvane-install-zelvik", "Zelvik")
                  .has_value());
}

// Sets errno to EIO, which gives the "Input/output error (os error 5)" texts expected below.
int failing_rename(int, const char*, int, const char*) {
  errno = EIO;
  return -1;
}

TEST_F(SwapTest, AFailedPutBackKeepsTheStagingFolderAndItsOnlyCopy) {
  write_text(staging() / "swapping", "");
  write_text(staging() / "old" / "v.txt", "old");
  // A marker and old without a live folder is the state between the renames, so recovery tries to
  // put old back, and this rename fails.
  auto recovered = recover_interrupted_swap(addons(), staging(), "Zelvik", failing_rename);
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error(),
            "put back Zelvik: Input/output error (os error 5); kept " + staging().string());
  // The only copy of the previous version is still in the staging folder.
  EXPECT_EQ(read_text(staging() / "old" / "v.txt"), "old");

  // The next recovery, with renames working again, finishes the job.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(recover_interrupted_swap(addons(), staging(), "Zelvik").has_value());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_text(live() / "v.txt"), "old");
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(SwapTest, AStagingFolderThatIsALinkIsRemovedAsALink) {
  write_text(dir_.path() / "elsewhere" / "old" / "v.txt", "keep");
  // The staging path is a link to a folder holding its own old/v.txt. Recovery must remove the
  // link itself and leave the folder it points to untouched.
  fs::create_directory_symlink(dir_.path() / "elsewhere", staging());
  write_text(live() / "v.txt", "live");
  ASSERT_TRUE(recover_interrupted_swap(addons(), staging(), "Zelvik").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging())));
  EXPECT_EQ(read_text(dir_.path() / "elsewhere" / "old" / "v.txt"), "keep");
  EXPECT_EQ(read_text(live() / "v.txt"), "live");
}

TEST_F(SwapTest, SwapExchangesTheFoldersAndLeavesTheOldOneForTheRecovery) {
  write_text(live() / "v.txt", "live");
  write_text(staging() / "new" / "Zelvik" / "v.txt", "new");
  ASSERT_TRUE(swap_addon_folder(addons(), staging(), "Zelvik").has_value());
  EXPECT_EQ(read_text(live() / "v.txt"), "new");
  // The swap leaves the previous version in old; only the recovery that follows deletes it.
  EXPECT_EQ(read_text(staging() / "old" / "v.txt"), "live");
  EXPECT_FALSE(fs::exists(staging() / "swapping"));
}

TEST_F(SwapTest, SwapIntoAnEmptyPlaceMovesNothingAside) {
  write_text(staging() / "new" / "Zelvik" / "v.txt", "new");
  ASSERT_TRUE(swap_addon_folder(addons(), staging(), "Zelvik").has_value());
  EXPECT_EQ(read_text(live() / "v.txt"), "new");
  // With no live folder, the aside step is skipped, so old is never made.
  EXPECT_FALSE(fs::exists(staging() / "old"));
}

// Stops the swap after `steps` renames, as a crash would, and fails the next one.
int renames_left = 0;
// renames_left is decremented after the check, so a value of n lets n renames through and fails
// the next one. With 0, the first rename fails; with 1, the second one fails.
int rename_then_fail(int from_dir, const char* from, int to_dir, const char* to) {
  if (renames_left-- <= 0) return failing_rename(from_dir, from, to_dir, to);
  return ::renameat(from_dir, from, to_dir, to);
}

TEST_F(SwapTest, EveryFailedRenameLeavesAStateTheRecoveryMakesWhole) {
  struct Case {
    int renames;
    std::string error;
  };
  // Case 0 fails while moving the live folder aside. Case 1 fails while moving the new folder in,
  // after the live folder is already in old.
  const Case cases[] = {
      {0, "move Zelvik aside: Input/output error (os error 5)"},
      {1, "move the new Zelvik in: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(addons());
    write_text(live() / "v.txt", "live");
    write_text(staging() / "new" / "Zelvik" / "v.txt", "new");
    renames_left = c.renames;
    auto swapped = swap_addon_folder(addons(), staging(), "Zelvik", rename_then_fail);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error(), c.error);
    // Both failures leave the marker behind.
    EXPECT_TRUE(fs::exists(staging() / "swapping"));

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(recover_interrupted_swap(addons(), staging(), "Zelvik").has_value());
    ::testing::internal::GetCapturedStderr();
    // Recovery ends with the previous version in either state: untouched after case 0, moved back
    // from old after case 1.
    EXPECT_EQ(read_text(live() / "v.txt"), "live");
    EXPECT_FALSE(fs::exists(staging()));
  }
}

}  // namespace
}  // namespace quorvane::addons
