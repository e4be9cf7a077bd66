#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

#include "sightings/discoveries/kill_counters.h"

namespace quorvane::sightings {

// What one scanned file held, and the size and modification second it had when it was read.
struct CachedKillCounters {
  std::uint64_t size = 0;
  std::uint64_t mtime_secs = 0;
  KillCounters counters;
};

// Other add-ons' files already scanned, by path: a file whose size and modification second are
// unchanged is not read again. It lives in memory for the life of the process, holds only the
// files of the latest scan, and its owner keeps it locked for the whole of a scan.
using KillCounterCache = std::map<std::filesystem::path, CachedKillCounters>;

}  // namespace quorvane::sightings
