/*
 * Tests for files.h, run against a fresh temporary folder per test. Every written file is read
 * back through `read_file`, so the reading path is tested alongside `write_file_atomic`. Writes
 * are checked for staging through `temp_path_for`, folder creation, modes, failure leftovers and
 * concurrent writers. Reads are checked for their bounds and for refusing anything but a regular
 * file, for `read_file_buffer` as well as `open_to_read`. The remaining tests pin down how
 * `unix_secs_from` and `file_stamp` truncate seconds and what `ensure_private_dir` creates,
 * tightens or refuses.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_buffer.h"
#include "tests/support/test_files.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // Reads with a 64 MiB bound (1 << 26); a failed read is recorded as a test failure and yields
  // "", so the caller's comparison fails too instead of the test throwing.
  static std::string contents(const fs::path& path) {
    auto read = read_file(path, 1 << 26);
    EXPECT_TRUE(read.has_value()) << path << ": " << read.error();
    return read.value_or("");
  }
  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Uses lstat, so a symbolic link is not followed; masking with 07777 keeps the permission,
  // setuid, setgid and sticky bits and drops the file-type bits.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  test::TempDir tmp_;
  // Must stay declared after tmp_: members are initialised in declaration order, so tmp_ has to
  // exist before its path is read here.
  const fs::path dir_ = tmp_.path();
};

TEST(TempPathTest, ReplacesTheLastExtension) {
  struct Case {
    fs::path target;
    fs::path temp;
  };
  // Only the last extension goes (2026-01-31.json.gz keeps .json), and a dot in a folder name is
  // no extension (/d.x/file gets .tmp added); a.json and a.lua share a.tmp.
  const std::vector<Case> cases = {
      {"/d/settings.json", "/d/settings.tmp"},
      {"/d/upload-state.json", "/d/upload-state.tmp"},
      {"/d/2026-01-31.json.gz", "/d/2026-01-31.json.tmp"},
      {"/d/Sync.lua", "/d/Sync.tmp"},
      {"/d/README", "/d/README.tmp"},
      {"/d.x/file", "/d.x/file.tmp"},
      {"a.json", "a.tmp"},
      {"a.lua", "a.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_path_for(c.target), c.temp) << c.target;
}

TEST_F(FilesTest, CreatesMissingFoldersAndReplacesContent) {
  const fs::path target = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "{\"x\": 1}").has_value());
  EXPECT_EQ(contents(target), "{\"x\": 1}");
  ASSERT_TRUE(write_file_atomic(target, "second").has_value());
  EXPECT_EQ(contents(target), "second");
  // The second write's temporary file was consumed by its rename, so none is left behind.
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "settings.tmp"));
}

// A file written into a folder other hands own fails when that folder is gone, rather than make
// the folder (and everything above it) again.
TEST_F(FilesTest, WithoutParentsAGoneFolderFailsAndIsNotMade) {
  const fs::path target = dir_ / "game" / "Interface" / "AddOns" / "X" / "Sync.lua";
  // The folder is never created, so the O_EXCL open of the temporary file fails with ENOENT, which
  // shows up as "os error 2".
  const auto written = write_file_atomic(target, "x", {.make_parents = false});
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("os error 2"), std::string::npos) << written.error();
  EXPECT_FALSE(fs::exists(dir_ / "game"));

  fs::create_directories(target.parent_path());
  ASSERT_TRUE(write_file_atomic(target, "x", {.make_parents = false}).has_value());
  EXPECT_EQ(contents(target), "x");
}

TEST_F(FilesTest, EmptyInputGivesAnEmptyFile) {
  const fs::path target = dir_ / "empty.json";
  put(target, "old content");
  // Zero bytes still go through create, fsync and rename, so the old content is replaced by an
  // empty regular file rather than left alone.
  ASSERT_TRUE(write_file_atomic(target, "").has_value());
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(FilesTest, WritesBinaryBytesExactly) {
  // Built with an explicit length of 6 because the bytes start with NUL; built from the literal
  // alone the string would be empty.
  const std::string bytes("\0\x1F\x8B\r\n\xFF", 6);
  ASSERT_TRUE(write_file_atomic(dir_ / "day.json.gz", bytes).has_value());
  EXPECT_EQ(contents(dir_ / "day.json.gz"), bytes);
}

TEST_F(FilesTest, LeftoverTempFileIsReplaced) {
  // The stale file is unlinked before the O_EXCL open, which would otherwise fail with EEXIST.
  put(dir_ / "settings.tmp", "half-written junk from a crash");
  ASSERT_TRUE(write_file_atomic(dir_ / "settings.json", "{}").has_value());
  EXPECT_EQ(contents(dir_ / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(dir_ / "settings.tmp"));
}

TEST_F(FilesTest, FolderTargetFailsAndLeavesTheTempFile) {
  fs::create_directory(dir_ / "target.json");
  // The bytes are written and synced, then rename(2) of a file onto a folder fails with EISDIR;
  // nothing removes the temporary file on failure, so it still holds "new".
  const auto result = write_file_atomic(dir_ / "target.json", "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir_ / "target.json"));
  EXPECT_EQ(contents(dir_ / "target.tmp"), "new");
}

TEST_F(FilesTest, TempNameTakenByAFolderFailsAndKeepsTheTarget) {
  put(dir_ / "state.json", "old");
  fs::create_directory(dir_ / "state.tmp");
  // unlink cannot remove a folder, so the O_EXCL open fails with EEXIST and the target is never
  // reached.
  const auto result = write_file_atomic(dir_ / "state.json", "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "File exists (os error 17)");
  EXPECT_EQ(contents(dir_ / "state.json"), "old");
}

TEST_F(FilesTest, ParentThatIsAFileFailsWithoutATempFile) {
  put(dir_ / "blocker", "x");
  // create_directories fails on the file in its way before any temporary file is made; only the
  // "(os error " format is checked because the exact code can vary.
  const auto result = write_file_atomic(dir_ / "blocker" / "settings.json", "{}");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_EQ(contents(dir_ / "blocker"), "x");
}

TEST_F(FilesTest, ModeDefaultsTo0644AndSecretsGet0600) {
  // A umask of 022 leaves 0644 and 0600 as they are, so the first checks see the requested modes
  // exactly.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomic(dir_ / "plain.json", "{}").has_value());
  ASSERT_TRUE(write_file_atomic(dir_ / "account.json", "{}", {.mode = 0600}).has_value());
  // Replacing a public file with a secret one must not keep the old, wider mode.
  ASSERT_TRUE(write_file_atomic(dir_ / "plain.json", "token", {.mode = 0600}).has_value());
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir_ / "account.json"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "plain.json"), 0600u);
  ASSERT_TRUE(write_file_atomic(dir_ / "other.json", "{}").has_value());
  // Checked under the caller's own umask, restored above: with a mask of 077, for example, the
  // expectation is 0600.
  EXPECT_EQ(mode_of(dir_ / "other.json"), 0644u & ~old_mask);
}

// Each writer's content is one letter repeated, so any mixture or truncation is visible.
std::string writer_content(int writer, int round) {
  // For example, writer 3 in round 7 writes "3:7:" and then 43000 'd's; each writer has its own
  // length and letter, so a truncated file or one mixed from two writers never matches.
  std::string text = std::to_string(writer) + ":" + std::to_string(round) + ":";
  text.append(40000 + writer * 1000, static_cast<char>('a' + writer));
  return text;
}

bool is_whole_writer_content(const std::string& text) {
  const auto first = text.find(':');
  const auto second = text.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  // atoi stops at the first ':', so these parse the writer and round numbers; the content is then
  // rebuilt from them and compared whole.
  const int writer = std::atoi(text.c_str());
  const int round = std::atoi(text.c_str() + first + 1);
  return text == writer_content(writer, round);
}

TEST_F(FilesTest, ConcurrentWritersOfOneTargetNeverTearIt) {
  const fs::path target = dir_ / "upload-state.json";
  ASSERT_TRUE(write_file_atomic(target, writer_content(0, 0)).has_value());
  constexpr int WRITERS = 8;
  constexpr int ROUNDS = 40;
  std::atomic<int> failures{0};
  std::atomic<int> torn_reads{0};
  std::atomic<bool> done{false};

  // A failed read counts as torn as well: during renames the target must never be missing or
  // partly written.
  std::thread reader([&] {
    while (!done.load()) {
      auto read = read_file(target, 1 << 20);
      if (!read || !is_whole_writer_content(*read)) ++torn_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < ROUNDS; ++r) {
        // Eight threads, 40 rounds each, all staging in upload-state.tmp; only the per-path lock
        // in write_file_atomic keeps them from unlinking each other's temporary file.
        if (!write_file_atomic(target, writer_content(w, r))) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn_reads.load(), 0);
  EXPECT_TRUE(is_whole_writer_content(contents(target)));
  // Every write ended with a rename, so no temporary file is left.
  EXPECT_FALSE(fs::exists(dir_ / "upload-state.tmp"));
}

TEST_F(FilesTest, TargetsSharingATempNameCanBeWrittenTogether) {
  const fs::path json = dir_ / "a.json";
  // lock_key canonicalises the folder, so both spellings take the lock for dir_/a.tmp; under
  // separate locks one writer could unlink or rename the other's temporary file, and its writes
  // would fail.
  const fs::path lua = dir_ / "sub" / ".." / "a.lua";  // another spelling of the same folder
  fs::create_directory(dir_ / "sub");
  std::atomic<int> failures{0};
  auto write_many = [&](const fs::path& target, int writer) {
    for (int r = 0; r < 60; ++r) {
      if (!write_file_atomic(target, writer_content(writer, r))) ++failures;
    }
  };
  std::thread first(write_many, json, 1);
  std::thread second(write_many, lua, 2);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  // Compared as booleans: a failure would otherwise print 40 kB of letters.
  EXPECT_TRUE(contents(json) == writer_content(1, 59));
  EXPECT_TRUE(contents(dir_ / "a.lua") == writer_content(2, 59));
}

TEST_F(FilesTest, ReadFileHonoursItsLimit) {
  put(dir_ / "f", "12345");
  // The bound is inclusive: 5 bytes fit a bound of 5, and fail a bound of 4 with TooLarge.
  EXPECT_EQ(read_file(dir_ / "f", 5), "12345");
  EXPECT_EQ(read_file(dir_ / "f", 4).error(), "file larger than 4 bytes");
  EXPECT_EQ(read_file(dir_ / "missing", 10).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir_, 10).error(), "Is a directory (os error 21)");
}

// What other hands may put where a file is expected: each is refused at once, with its reason,
// and a reader never waits on a FIFO or a device.
TEST_F(FilesTest, OnlyRegularFilesAreOpenedToRead) {
  using Kind = ReadError::Kind;
  put(dir_ / "file", "12345");
  fs::create_symlink(dir_ / "file", dir_ / "link");
  // A FIFO with no writer, which a blocking open would wait on forever.
  ASSERT_TRUE(test::make_fifo(dir_ / "fifo"));
  fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
  fs::create_directory(dir_ / "folder");

  struct Case {
    fs::path path;
    FinalLink link;
    std::size_t max_bytes;
    std::optional<Kind> refused;  // none: read whole
    std::string text;             // the content, or the error's text
  };
  const std::vector<Case> cases = {
      {dir_ / "file", FinalLink::Refuse, 5, std::nullopt, "12345"},
      {dir_ / "file", FinalLink::Refuse, 4, Kind::TooLarge, "file larger than 4 bytes"},
      {dir_ / "link", FinalLink::Refuse, 5, Kind::NotAFile, "refusing a symbolic link"},
      {dir_ / "link", FinalLink::Follow, 5, std::nullopt, "12345"},
      {dir_ / "fifo", FinalLink::Refuse, 5, Kind::NotAFile, "not a regular file"},
      {dir_ / "fifo", FinalLink::Follow, 5, Kind::NotAFile, "not a regular file"},
      {dir_ / "link-to-fifo", FinalLink::Follow, 5, Kind::NotAFile, "not a regular file"},
      {"/dev/zero", FinalLink::Refuse, 5, Kind::NotAFile, "not a regular file"},
      {dir_ / "link-to-zero", FinalLink::Follow, 5, Kind::NotAFile, "not a regular file"},
      {dir_ / "folder", FinalLink::Refuse, 5, Kind::NotAFile, "Is a directory (os error 21)"},
      {dir_ / "missing", FinalLink::Refuse, 5, Kind::Missing,
       "No such file or directory (os error 2)"},
      {dir_ / "file" / "below", FinalLink::Refuse, 5, Kind::Missing,
       "Not a directory (os error 20)"},
      {fs::path(std::string("fi\0le", 5)), FinalLink::Refuse, 5, Kind::Failed,
       "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Each call's result is stored so it can be compared after the time-limited block below.
    std::expected<FileToRead, ReadError> opened = std::unexpected(ReadError{});
    std::expected<std::string, std::string> read;
    std::expected<FileBuffer, std::string> buffered;
    // All three readers must return within 5 seconds; a blocking open of the FIFO fails the check
    // instead of hanging the suite.
    ASSERT_TRUE(test::returns_within(std::chrono::seconds(5), {dir_ / "fifo"}, [&] {
      opened = open_to_read(c.path, c.max_bytes, c.link);
      read = read_file(c.path, c.max_bytes, c.link);
      buffered = read_file_buffer(c.path, c.max_bytes, c.link);
    })) << "a read blocked";
    if (c.refused) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().kind, *c.refused);
      EXPECT_EQ(opened.error().text, c.text);
      EXPECT_EQ(read.error(), c.text);
      EXPECT_EQ(buffered.error(), c.text);
    } else {
      ASSERT_TRUE(opened.has_value()) << opened.error().text;
      // open_to_read clears O_NONBLOCK once the file is known to be regular, so later reads block
      // normally.
      EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
      EXPECT_EQ(read.value_or("?"), c.text);
      ASSERT_TRUE(buffered.has_value()) << buffered.error();
      EXPECT_EQ(buffered->view(), c.text);
    }
  }
}

// A file that grows after it was opened is cut off at the bound, not read on without end.
TEST_F(FilesTest, ReadToEndStopsAFileThatGrowsPastTheBound) {
  put(dir_ / "growing", "1234");
  // Opened while 4 bytes long, within the bound of 8, so the size check in open_to_read passes.
  auto opened = open_to_read(dir_ / "growing", 8);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  // The ofstream truncates and rewrites the same file, so the already open descriptor reads all 9
  // new bytes.
  put(dir_ / "growing", "123456789");
  // The first read returns 9 bytes, and 9 > 8 - 0 stops it with TooLarge before anything is
  // appended.
  auto read = read_to_end(*opened, 8);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ReadError::Kind::TooLarge);
  EXPECT_EQ(read.error().text, "file larger than 8 bytes");
}

TEST(UnixSecsTest, TruncatesAndClampsAt1970) {
  using std::chrono::file_clock;
  using namespace std::chrono_literals;
  const auto epoch = file_clock::from_sys(std::chrono::sys_seconds{0s});
  struct Case {
    fs::file_time_type time;
    std::uint64_t secs;
  };
  // Before 1970 the seconds count is negative and is clamped to 0; epoch - 1ns is 0 either way,
  // because the cast truncates toward zero.
  const std::vector<Case> cases = {
      {epoch, 0},       {epoch + 1500ms, 1}, {epoch + 999ms, 0},
      {epoch - 1ns, 0}, {epoch - 86400s, 0}, {epoch + 1769817600s + 999999999ns, 1769817600},
  };
  for (const Case& c : cases) EXPECT_EQ(unix_secs_from(c.time), c.secs);
}

TEST_F(FilesTest, FileStampFollowsLinksAndTruncatesSeconds) {
  const fs::path file = dir_ / "Zelvik.lua";
  put(file, "ZelvikDB = {}");
  // Both access and modification time get 999999999 ns; file_stamp keeps only tv_sec, so the
  // fraction is dropped, not rounded up.
  const timespec times[2] = {{1234567890, 999999999}, {1234567890, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fs::create_symlink(file, dir_ / "link.lua");

  // 13 is the length of "ZelvikDB = {}".
  const FileStamp expected{1234567890, 13};
  EXPECT_EQ(file_stamp(file), expected);
  // utimensat with flags 0 and stat both follow the link, so the link reports the file's own
  // stamp.
  EXPECT_EQ(file_stamp(dir_ / "link.lua"), expected);
  EXPECT_EQ(file_stamp(dir_ / "missing"), std::nullopt);

  const timespec before_1970[2] = {{-5, 0}, {-5, 0}};
  // tv_sec is -5 here, which file_stamp clamps to 0.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  EXPECT_EQ(file_stamp(file)->mtime_secs, 0u);
}

TEST_F(FilesTest, PrivateDirIsCreatedWithParentsAs0700) {
  const fs::path dir = dir_ / "share" / "com.zelvik.desktop";
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  // The second call finds EEXIST from mkdir, then passes the owner and mode checks without
  // changing anything.
  EXPECT_TRUE(ensure_private_dir(dir).has_value());  // again: nothing to do
}

TEST_F(FilesTest, PrivateDirTightensAFolderWeOwn) {
  const fs::path dir = dir_ / "zelvik";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  // chmod ignores the umask, so the folder really was 0777 before ensure_private_dir tightened it.
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(FilesTest, PrivateDirRefusesLinksAndFiles) {
  fs::create_directory(dir_ / "real");
  ::chmod((dir_ / "real").c_str(), 0755);
  fs::create_directory_symlink(dir_ / "real", dir_ / "zelvik");
  // The trailing separator is dropped through parent_path, so "zelvik/" is opened without
  // following the link too; mkdir on the link reports EEXIST, and the open refuses it.
  for (const fs::path& path : {dir_ / "zelvik", dir_ / "zelvik/"}) {
    const auto result = ensure_private_dir(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("symbolic link"), std::string::npos) << result.error();
  }
  EXPECT_EQ(mode_of(dir_ / "real"), 0755u);  // the link's target was not touched

  // mkdir does not follow a final link, so it sees the dangling link as existing, and the folder
  // it points to is never made.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_FALSE(ensure_private_dir(dir_ / "dangling").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  put(dir_ / "file", "x");
  // mkdir reports EEXIST for the file, and opening it as a folder is refused with "not a folder".
  const auto file = ensure_private_dir(dir_ / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().find("not a folder"), std::string::npos) << file.error();
}

TEST_F(FilesTest, PrivateDirRefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const fs::path dir = dir_ / "zelvik";
  fs::create_directory(dir);
  // Gives the folder to another user id, which needs root.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  ::chmod(dir.c_str(), 0777);
  const auto result = ensure_private_dir(dir);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("owned by another user"), std::string::npos) << result.error();
  // The owner check comes before fchmod, so the refused folder keeps 0777.
  EXPECT_EQ(mode_of(dir), 0777u);
}

}  // namespace
}  // namespace quorvane::base
