#pragma once

#include <filesystem>

#include "runtime/clock.h"

namespace quorvane::forever {

// The archive's upkeep, run on the blocking pool at the start of every Battle.net refresh, which
// waits for it.
//
// First it prunes the site data cache in `forever`: an account list that no longer reads as valid
// is deleted; in each region folder a guild file that does not read or whose roster is 2,505,600
// seconds old or more is deleted, and otherwise loses the `details` entries older than that (the
// file rewritten only when one went); a character file that does not read or is as old is
// deleted; every other entry is deleted as a file, so a sub-folder stays and is reported. No
// symbolic link is followed: a link in `forever` is no region folder, and a link inside one is
// removed as the link it is, its target untouched.
//
// Then it trims the daily snapshots under `archive`/addon that are more than 30 days old: the
// bulky "markets" and "auctionScan" of their "zelvikDB" are removed and the file rewritten once;
// "addon-trimmed.json" in `archive` records the days handled so that no snapshot is read twice.
// Snapshots are never deleted.
//
// Every failure is one stderr line ("forever prune <path>: <error>", "archive trim <path>:
// <error>") and the job goes on with the next file. Takes no lock: every file is replaced in one
// step.
void prune_and_trim_task(const std::filesystem::path& archive, const std::filesystem::path& forever,
                         const runtime::Clock& clock);

}  // namespace quorvane::forever
