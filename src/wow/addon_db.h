#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "runtime/clock.h"
#include "wow/derived_values.h"

namespace quorvane::wow {

// A loaded `ZelvikDB` value (or null), shared read-only by the cache and every caller.
using SharedDb = std::shared_ptr<const base::Value>;

inline constexpr std::string_view ZELVIK_DATA_UNREADABLE =
    "Couldn't read your Zelvik data. Log in to WoW, type /reload, then try again.";

struct CachedAddonDb {
  std::uint64_t mtime_secs = 0;
  std::uint64_t size = 0;
  SharedDb database;
  // Every load that reads the file gets a number no other load of the cache had, and a store for
  // what is computed from its database; the store shares the database's lifetime.
  std::uint64_t generation = 0;
  std::shared_ptr<DerivedValues> derived;
};

// A load of one path that is under way; defined in addon_db.cc.
struct AddonDbFlight;

// The parsed Zelvik databases by file path, valid while a file's modification second and byte
// size are unchanged. Loading afresh also keeps the daily archive (when `archive_root` is set).
//
// One path is loaded by one caller at a time. Callers that find it being loaded for the state of
// the file they see wait for that load and share its database, its error (reported once) or its
// exception; a caller that sees a newer state waits the load out and then loads its own. Only the
// loading caller archives. Different paths load in parallel, and the lock is never held while a
// file is read, parsed or archived.
class AddonDbCache {
 public:
  AddonDbCache(std::optional<std::filesystem::path> archive_root, runtime::Clock& clock)
      : archive_root_(std::move(archive_root)), clock_(clock) {}

  const std::optional<std::filesystem::path>& archive_root() const { return archive_root_; }
  runtime::Clock& clock() { return clock_; }

  // Implemented in addon_db.cc; only the loader touches the entries and the loads under way.
  std::mutex mutex;
  std::map<std::filesystem::path, CachedAddonDb> entries;
  std::map<std::filesystem::path, std::shared_ptr<AddonDbFlight>> flights;
  std::uint64_t last_generation = 0;

  // Called by the loading caller after a file's bytes are read and before they are parsed, so
  // tests can count and hold loads. Set it before the cache is shared.
  std::function<void(const std::filesystem::path&)> after_read;

 private:
  std::optional<std::filesystem::path> archive_root_;
  runtime::Clock& clock_;
};

struct LoadedDb {
  LoadedDb() = default;
  LoadedDb(SharedDb database, std::uint64_t mtime_secs, std::uint64_t generation = 0,
           std::shared_ptr<DerivedValues> derived = nullptr)
      : database(std::move(database)),
        mtime_secs(mtime_secs),
        generation(generation),
        derived(std::move(derived)) {}

  SharedDb database;
  std::uint64_t mtime_secs = 0;
  // The cache's load it came from (see CachedAddonDb); 0 and null for a database made elsewhere.
  std::uint64_t generation = 0;
  std::shared_ptr<DerivedValues> derived;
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
