#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "sheet/character_summary.h"
#include "wow/addon_db.h"
#include "wow/layout.h"

namespace quorvane::sheet {

// Every character the Zelvik add-on recorded in any account of one game folder, newest first,
// with what the pages need to explain an empty list.
struct LocalCharacters {
  std::optional<std::string> folder;  // as given; none when no folder is set
  std::uint64_t files = 0;            // databases that loaded
  // The summaries as JSON objects, newest first (`summary_values`); never null.
  std::shared_ptr<const base::List> characters = std::make_shared<const base::List>();
  std::optional<std::string> problem;   // the last load error
  bool sample = false;                  // some database is the add-on's sample data
  std::optional<wow::AddonInfo> addon;  // of the "Zelvik" add-on folder; none without a folder
};

// Blocking; never fails. Loads through the cache, so it may write daily snapshots.
LocalCharacters load_characters(wow::AddonDbCache& cache, std::optional<std::string> folder);

// The summaries of every character of the databases, in account order then key order, sorted by
// `sort_summaries`. A character kept in two accounts is listed twice.
std::vector<CharacterSummary> summaries_of(const std::vector<wow::LoadedDb>& databases);

// `summaries_of` the databases as JSON objects (`character_summary_to_value`). Built once for each
// set of databases the cache loaded and kept with the first of them, so that asking again while no
// file changed costs nothing; a reload of any of them builds it again. Databases made elsewhere
// are summarised on every call.
std::shared_ptr<const base::List> summary_values(const std::vector<wow::LoadedDb>& databases);

// True when the database marks itself as the add-on's sample data ("sample" is the boolean true).
bool is_sample_data(const base::Value& database);

// {"folder","files","characters","problem","sample","addon"}
base::Value local_characters_to_value(const LocalCharacters& list);
std::string serialize_local_characters(const LocalCharacters& list);

}  // namespace quorvane::sheet
