#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "sightings/stream.h"

// Everything the collector delivers from one game folder: the sighting streams of the collector
// and search add-ons of every account, the streams drawn from the character add-on's databases,
// the trophy data for the collection upload and each account's collector install id. It reads
// files and returns records: nothing is written and nothing is kept between runs.
namespace quorvane::sightings {

// The trophy data of one collector add-on file.
struct CollectionSource {
  std::optional<std::int64_t> region;       // the client facts' "region"
  std::string install;                      // the collector table's "id"
  std::vector<CharacterRecord> characters;  // at most 50, highest level first, then by key
  std::vector<std::int64_t> trophies;       // at most 20000, ascending, no duplicates
  friend bool operator==(const CollectionSource&, const CollectionSource&) = default;
};

struct GatheredSightings {
  std::vector<SightingStream> streams;               // trophy streams first, then as gathered
  std::map<std::string, std::string> collector_ids;  // account folder name -> install id
  std::vector<CollectionSource> collections;
};

// One account's parsed character add-on database (its `ZelvikDB` value).
struct AccountDatabase {
  std::string account;
  const base::Value* database = nullptr;
};

// Gathers what the game folder holds. The databases are used, and the search add-on's files
// read, only when `include` is set; trophy streams, collector ids and collection sources are
// gathered either way. Never fails: a file that cannot be read or parsed gives the line
// "sightings PATH: ERROR" on standard error and is skipped.
GatheredSightings read_sightings(const std::filesystem::path& game, std::string_view secret,
                                 const std::vector<AccountDatabase>& databases, bool include);

// Each account's "WowQuorvane.lua" path (whether it exists or not), sorted by account name bytes,
// then by path.
std::vector<std::pair<std::string, std::filesystem::path>> collector_saved_files(
    const std::filesystem::path& game);

// The streams of one sightings table: one per "older" entry, then the current one. The records
// are moved out of `table`, never copied: a collector file can hold many megabytes of them.
std::vector<SightingStream> sightings_table_streams(base::Value table);

}  // namespace quorvane::sightings
