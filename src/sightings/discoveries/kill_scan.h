#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sightings/discoveries/kill_counter_cache.h"
#include "sightings/discoveries/kill_counters.h"

// The scan of other add-ons' saved data for kill counts, per game account.
//
// Every SavedVariables file of every account (the account's own and each character's) is read
// through the safe open, at most 32 MiB, and only when its size or modification second changed
// since the last scan. A file that cannot be read counts as empty; one that does not parse counts
// as empty too, with one "kills PATH: ERROR" line on standard error, and neither is retried until
// the file changes. Nothing is written.
namespace quorvane::sightings {

// Files larger than this are never read.
inline constexpr std::uint64_t MAX_KILL_FILE_BYTES = 32ull << 20;

// The files of one SavedVariables folder that the scan reads: "*.lua" (that exact case), but for
// the game's own "Blizzard_*" files and the collector's and search add-on's data, which are read
// as sightings instead. Unsorted; a folder that cannot be listed has none.
std::vector<std::filesystem::path> other_addon_files(const std::filesystem::path& folder);

// Scans every account of the game folder, using and updating `cache`, which ends up holding just
// the files seen in this scan.
KillCountersByAccount scan_kill_counters(const std::filesystem::path& game,
                                         KillCounterCache& cache);

// The counters of `account` handed to the collector add-on installed as `collector_id`, taken out
// of `scanned`; none when the account has none.
std::optional<std::pair<std::string, KillCounters>> import_entry(KillCountersByAccount& scanned,
                                                                 std::string_view account,
                                                                 std::string_view collector_id);

}  // namespace quorvane::sightings
