#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sightings/discoveries/kill_counters.h"
#include "sightings/ledger.h"

// The feedback files: the one Lua file, `Sync.lua`, that the application writes into the folder
// of each of two of the maker's add-ons. The game loads it with the add-on, which learns which of
// its sightings were delivered, which items the site wants looked for, whether sharing is on (the
// search add-on) and the kill counts found in other add-ons (the collector add-on).
//
// A file is rewritten only when its content changed, or when its `at` is seven days old: an
// unchanged file keeps its bytes and its modification time, so the add-ons see a new `at` only
// when there is news or once a week. Nothing is written for an add-on that is not installed, and
// no folder is ever made.
namespace quorvane::sightings {

inline constexpr std::string_view COLLECTOR_ADDON_FOLDER = "WowQuorvane";
inline constexpr std::string_view SEARCH_ADDON_FOLDER = "QuorvaneSearch";
inline constexpr std::string_view SYNC_FILE_NAME = "Sync.lua";

// (add-on id, seq) of this game folder's installations in the ledger's `synced`, by id.
using SentEntries = std::vector<std::pair<std::string_view, std::uint64_t>>;

// The entries of `synced` under "<install key>:" whose id is a valid add-on id; the views point
// into the ledger.
SentEntries install_sent_entries(const SightingsLedger& ledger, std::string_view install_key);
// The ledger's wanted item ids of 1 or more, in its order, duplicates kept.
std::vector<std::int64_t> wanted_items(const SightingsLedger& ledger);

// A feedback file's text around its `at` number: head + at + tail.
struct SyncText {
  std::string head;
  std::string tail;
  std::string with_at(std::uint64_t at) const;
};

SyncText collector_sync_text(const SentEntries& sent, const std::vector<std::int64_t>& wanted,
                             const KillImports& imports);
SyncText search_sync_text(const SentEntries& sent, const std::vector<std::int64_t>& wanted,
                          bool share);

// Write or leave the add-ons' files of `game` (now: whole Unix seconds). Neither fails: a write
// that fails gives the line "sightings PATH: ERROR" on standard error.
void write_collector_sync(const std::filesystem::path& game, const SightingsLedger& ledger,
                          const KillImports& imports, std::uint64_t now);
void write_search_sync(const std::filesystem::path& game, const SightingsLedger& ledger, bool share,
                       std::uint64_t now);

// The `at` of an existing feedback file's text: the digits (an optional "+" before them) between
// the first "app = { at = " and the next space; none when there is no such number.
std::optional<std::uint64_t> sync_file_at(std::string_view text);

}  // namespace quorvane::sightings
