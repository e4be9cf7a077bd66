/*
 * The fixture gives each of its tests a fresh folder from mkdtemp, so two SingleInstance objects
 * in one process act as the first and a later launch. The tests cover hand-over after and before
 * listen and recovery from a leftover socket file. They also check that a wrong or empty message
 * is closed unanswered, and how guard_dir chooses between the runtime folder and the /tmp
 * fallback.
 */
#include "platform/gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quorvane::platform {
namespace {

constexpr std::string_view ID = "com.zelvik.desktop";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvane-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverToTheFirst) {
  auto first = SingleInstance::acquire(ID, dir_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE((*first)->primary());
  std::atomic<int> calls = 0;
  (*first)->listen([&] { ++calls; });

  // calls equals launch right after hand_over because accept_loop runs the callback before it
  // acknowledges.
  for (int launch = 1; launch <= 2; ++launch) {
    auto second = SingleInstance::acquire(ID, dir_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE((*second)->primary());
    auto handed = (*second)->hand_over();
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_EQ(calls.load(), launch);
  }
}

TEST_F(SingleInstanceTest, HandOverMadeBeforeListeningWaitsForIt) {
  auto first = SingleInstance::acquire(ID, dir_);
  ASSERT_TRUE(first);
  std::atomic<int> calls = 0;
  // listen starts 300 ms late; connect still succeeds because acquire already listens, and
  // hand_over's 20-second receive timeout covers the wait.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (*first)->listen([&] { ++calls; });
  });
  auto second = SingleInstance::acquire(ID, dir_);
  ASSERT_TRUE(second);
  EXPECT_TRUE((*second)->hand_over());
  late.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SingleInstanceTest, ALeftOverSocketDoesNotStopANewInstance) {
  {
    // Leaving this scope destroys the guard, which unlinks its socket and closes the lock.
    auto first = SingleInstance::acquire(ID, dir_);
    ASSERT_TRUE(first && (*first)->primary());
  }
  // A crashed instance leaves its socket file behind; its lock went with it.
  const auto sock = dir_ / (std::string(ID) + ".sock");
  // Binding without listening creates the file, but nothing accepts on it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(sock));

  // acquire takes the free lock and unlinks the old file; bind would fail on an existing path.
  auto next = SingleInstance::acquire(ID, dir_);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE((*next)->primary());
  std::atomic<int> calls = 0;
  (*next)->listen([&] { ++calls; });
  auto second = SingleInstance::acquire(ID, dir_);
  ASSERT_TRUE(second);
  EXPECT_TRUE((*second)->hand_over());
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SingleInstanceTest, StrangersAreClosedUnread) {
  auto first = SingleInstance::acquire(ID, dir_);
  ASSERT_TRUE(first);
  std::atomic<int> calls = 0;
  (*first)->listen([&] { ++calls; });
  // A peer that says something else, or nothing, gets no hand-over.
  const auto sock = dir_ / (std::string(ID) + ".sock");
  // "hello\n" fails accept_loop's comparison; the empty case sends nothing, so the shutdown gives
  // the guard end of file and an empty line.
  for (std::string_view text : {"hello\n", ""}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    if (!text.empty()) {
      ASSERT_EQ(::send(fd, text.data(), text.size(), 0), ssize_t(text.size()));
    }
    ::shutdown(fd, SHUT_WR);
    char c;
    // recv returns 0 only once the guard has closed its end.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed without an answer
    ::close(fd);
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(GuardDir, UsesAPrivateRuntimeFolderAndRefusesOthers) {
  char pattern[] = "/tmp/quorvane-runtime-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path runtime = pattern;
  // Saved here and restored at the end, since guard_dir reads this variable.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";

  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto dir = guard_dir("quorvane.test");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, runtime);

  // A runtime folder others may enter is not used; the private fallback under /tmp is.
  ::chmod(runtime.c_str(), 0755);
  const auto fallback =
      std::filesystem::path("/tmp") / ("quorvane.test-" + std::to_string(::getuid()));
  // Removed first so guard_dir must create the fallback itself, which the mode check below then
  // inspects.
  std::filesystem::remove_all(fallback);
  dir = guard_dir("quorvane.test");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, fallback);
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fallback that is shared, or a link, is refused rather than used.
  ::chmod(fallback.c_str(), 0777);
  // 0777 fails the group and other bit check; the link below fails lstat's directory check though
  // it points at a private folder.
  EXPECT_FALSE(guard_dir("quorvane.test"));
  std::filesystem::remove_all(fallback);
  std::filesystem::create_directory_symlink(runtime, fallback);
  EXPECT_FALSE(guard_dir("quorvane.test"));

  std::filesystem::remove(fallback);
  std::filesystem::remove_all(runtime);
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace quorvane::platform
