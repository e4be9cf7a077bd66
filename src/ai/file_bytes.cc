#include "ai/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace quorvane::ai {
namespace {

FileBytes failed(const std::filesystem::path& path, int error) {
  return FileBytes{.state = FileState::Failed,
                   .error = path.string() + ": " + std::strerror(error)};
}

}  // namespace

FileBytes read_file_bytes(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing parent folder, or a parent that is a plain file, also means there is no file.
    if (errno == ENOENT || errno == ENOTDIR) return FileBytes{};
    return failed(path, errno);
  }
  FileBytes result{.state = FileState::Read};
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(path, errno);
    }
    result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return result;
}

}  // namespace quorvane::ai
