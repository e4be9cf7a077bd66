/*
 * Formats errno codes as readable text and writes a whole buffer to a descriptor.
 */
#include "base/os_error.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvane::base {

std::string os_error(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // A partial write leaves the rest, which the loop writes next.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace quorvane::base
