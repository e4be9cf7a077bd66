#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace quorvane::updates {

// The version of a self-update that is downloaded, verified and staged, if any.
struct Updates {
  std::mutex mutex;
  std::optional<std::string> pending_version;
};

}  // namespace quorvane::updates
