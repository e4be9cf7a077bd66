#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "runtime/async_mutex.h"

namespace quorvane::updates {

// The version of a self-update that is downloaded, verified and staged, if any.
struct Updates {
  std::mutex mutex;
  std::optional<std::string> pending_version;
  // Held by `check_and_stage_update` across its check and download, so that two callers never
  // fetch the same package: the second waits, then finds it staged.
  runtime::AsyncMutex check_lock;
};

}  // namespace quorvane::updates
