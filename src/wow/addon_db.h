#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "runtime/clock.h"

namespace quorvane::wow {

// A loaded `ZelvikDB` value (or null), shared read-only by the cache and every caller.
using SharedDb = std::shared_ptr<const base::Value>;

inline constexpr std::string_view ZELVIK_DATA_UNREADABLE =
    "Couldn't read your Zelvik data. Log in to WoW, type /reload, then try again.";

struct CachedAddonDb {
  std::uint64_t mtime_secs = 0;
  std::uint64_t size = 0;
  SharedDb database;
};

// The parsed Zelvik databases by file path, valid while a file's modification second and byte
// size are unchanged. Loading afresh also keeps the daily archive (when `archive_root` is set).
class AddonDbCache {
 public:
  AddonDbCache(std::optional<std::filesystem::path> archive_root, runtime::Clock& clock)
      : archive_root_(std::move(archive_root)), clock_(clock) {}

  const std::optional<std::filesystem::path>& archive_root() const { return archive_root_; }
  runtime::Clock& clock() { return clock_; }

  // Implemented in addon_db.cc; only the loader touches the entries.
  std::mutex mutex;
  std::map<std::filesystem::path, CachedAddonDb> entries;

 private:
  std::optional<std::filesystem::path> archive_root_;
  runtime::Clock& clock_;
};

struct LoadedDb {
  SharedDb database;
  std::uint64_t mtime_secs = 0;
};

struct LoadedAddonDbs {
  std::vector<LoadedDb> databases;  // in saved_variables_files order
  std::optional<std::string> last_error;
};

// Blocking; run on the blocking pool.
std::expected<SharedDb, std::string> load_addon_db(AddonDbCache& cache,
                                                   const std::filesystem::path& path);
LoadedAddonDbs load_addon_dbs(AddonDbCache& cache, const std::filesystem::path& game);

}  // namespace quorvane::wow
