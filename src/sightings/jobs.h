#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sightings/discoveries/kill_counter_cache.h"
#include "sightings/discoveries/kill_counters.h"
#include "sightings/read_sightings.h"
#include "wow/addon_db.h"

// The collector's file work: blocking jobs for the blocking pool that read the add-ons' saved data
// and write the feedback files. Each loads the ledger afresh and keeps nothing between runs but
// the kill-counter file cache. Their callers hold the run lock, so no two of them overlap.
namespace quorvane::sightings {

// The kill-counter file cache and the lock that guards it for a whole scan.
struct KillCounterStore {
  std::mutex& mutex;
  KillCounterCache& cache;
};

struct CollectInputs {
  std::filesystem::path game;
  std::filesystem::path archive;  // the data folder's "archive"
  wow::AddonDbCache& addon_dbs;
  KillCounterStore kills;
  // The run has a valid site session: the delivery writes the collector's feedback file after
  // its uploads, so this job writes none.
  bool session_valid = false;
  bool delivery_due = false;
  bool share = false;
  std::uint64_t now = 0;  // whole Unix seconds, for the feedback files
};

struct CollectedSightings {
  std::vector<SightingStream> streams;
  std::vector<CollectionSource> collections;
  KillImports imports;  // empty when no scan ran
};

// The gathering step of a collector run. The character add-on's databases are read only when a
// delivery is due with a valid session; kill counters are scanned unless the session is valid and
// no delivery is due; without a valid session both feedback files are written. The error is the
// ledger's, when it cannot be loaded; nothing else happens then.
std::expected<CollectedSightings, std::string> collect_sightings_task(const CollectInputs& in);

// Rewrites the search add-on's feedback file.
std::expected<void, std::string> write_search_sync_task(const std::filesystem::path& game,
                                                        const std::filesystem::path& archive,
                                                        bool share, std::uint64_t now);

// Rewrites both feedback files without delivering; without a game folder it does nothing.
std::expected<void, std::string> refresh_sync_files_task(
    const std::filesystem::path& archive, const std::optional<std::filesystem::path>& game,
    KillCounterStore kills, bool share, std::uint64_t now);

}  // namespace quorvane::sightings
