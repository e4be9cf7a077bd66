#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvane::test {

// A fresh folder under the temporary folder, removed with everything in it when the object goes
// (also after a test took away its own permissions).
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file's whole content as bytes; "" when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the bytes, creating the folders on the way.
inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Makes a FIFO at `path`, creating the folders on the way: a file that a careless reader blocks
// on for good, in open() while nobody writes and in read() while a writer stays silent.
inline bool make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Runs `call` on a thread of its own and says whether it returned within `limit`. A call still
// running then is taken to be stuck on one of `fifos`: their writing ends are opened and closed
// until it returns (the open frees a reader waiting in open(), the close ends its read()), so a
// failing test reports the failure instead of hanging.
template <typename Call>
bool returns_within(std::chrono::milliseconds limit,
                    const std::vector<std::filesystem::path>& fifos, Call call) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    call();
    done.set_value();
  });
  const bool in_time = finished.wait_for(limit) == std::future_status::ready;
  while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const auto& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  runner.join();
  return in_time;
}

}  // namespace quorvane::test
