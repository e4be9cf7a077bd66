/*
 * Tests the helpers behind restarting in place and replacing the program file. The first test
 * checks the pure link-text and cmdline helpers, then reads this test process's own running
 * program. The fixture writes a file named quorvane with mode 0750 in a fresh temporary folder
 * before each test, so each test can check that content and mode change only as intended and that
 * nothing is left beside it.
 */
#include "updates/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/test_files.h"
#include "updates/program_file.h"

namespace quorvane::updates {
namespace {

namespace fs = std::filesystem;

TEST(Restart, ProgramPathAndArguments) {
  EXPECT_EQ(program_path_from_link("/opt/quorvane/quorvane"), fs::path("/opt/quorvane/quorvane"));
  // Once the file was replaced the link names the old inode; the restart runs the new file.
  EXPECT_EQ(program_path_from_link("/opt/quorvane/quorvane (deleted)"),
            fs::path("/opt/quorvane/quorvane"));
  // The explicit length of 19 keeps the embedded NULs. Two NULs in a row give an empty argument,
  // and the final NUL ends "x" without adding another empty one.
  EXPECT_EQ(split_cmdline(std::string_view("quorvane\0--flag\0\0x\0", 19)),
            (std::vector<std::string>{"quorvane", "--flag", "", "x"}));
  EXPECT_TRUE(split_cmdline("").empty());
  // This part runs against the real /proc/self/exe of the test binary, so the answer must name a
  // file that exists.
  auto running = running_program_path();
  ASSERT_TRUE(running.has_value());
  EXPECT_TRUE(fs::exists(*running));
}

class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_ / "quorvane";
    std::ofstream(target_) << "old program";
    fs::permissions(target_, fs::perms(0750));
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  quorvane::test::TempDir tmp_;
  // This is initialised from tmp_, which works only because tmp_ is declared first and members are
  // built in declaration order.
  const fs::path dir_ = tmp_.path();
  fs::path target_;
};

TEST_F(ProgramFile, ReplacesTheProgramKeepingItsModeAndLeavesNothingBehind) {
  auto replaced = replace_program_file(target_, "new program");
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(read(target_), "new program");
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));
  // Exactly one entry means no temporary file was left next to the replaced program.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ProgramFile, AMissingProgramIsAnErrorAndNothingIsCreated) {
  auto replaced = replace_program_file(dir_ / "absent", "new program");
  ASSERT_FALSE(replaced.has_value());
  // The error text ends with the numeric OS error; this one is the error for a missing path.
  EXPECT_NE(replaced.error().find("(os error 2)"), std::string::npos) << replaced.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ProgramFile, ASyncedWriteReplacesALinkAtItsNameAndNeverWritesThroughIt) {
  const fs::path part = dir_ / "Quorvane-2.0.0.part";
  // The download name is a link to the program. A synced write must replace the link itself, so
  // the target keeps "old program".
  fs::create_symlink(target_, part);
  auto written = write_file_synced(part, "package", 0600);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read(target_), "old program");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(part)));
  EXPECT_EQ(read(part), "package");
  // The mode 0600 comes from the argument, not from the 0750 of the file the link pointed at.
  EXPECT_EQ(fs::status(part).permissions(), fs::perms(0600));
}

}  // namespace
}  // namespace quorvane::updates
