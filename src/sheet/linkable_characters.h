#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "wow/addon_db.h"

namespace quorvane::sheet {

// A local character the site can match: recorded with name and surname, level 10 or more, in a
// region the site knows.
struct LinkableCharacter {
  std::string key;  // "name-surname", trimmed and lower-cased
  std::optional<std::string> guild;
  std::string region;  // "us" or "eu"
  bool operator==(const LinkableCharacter&) const = default;
};

// "us", "eu" or nothing, whatever the case and surrounding white space.
std::optional<std::string> region_code(std::string_view text);

// The region of one character of `database`: from the database's `client` record when there is
// one, else from the character's own `identity`.`region`.
std::optional<std::string> character_region(const base::Value& database,
                                            const base::Value& character);

// One entry per (region, key), the first in account order winning, sorted by region, key and
// guild. Sample databases contribute nothing.
std::vector<LinkableCharacter> linkable_characters(const std::vector<wow::LoadedDb>& databases);

// Blocking; loads through the cache. Empty without a folder.
std::vector<LinkableCharacter> list_linkable_characters(wow::AddonDbCache& cache,
                                                        const std::optional<std::string>& folder);

// Blocking. True when "zelvik" is among the chosen add-on ids, its add-on is installed in the
// folder and it has recorded at least one character (sample data counts).
bool addon_data_present(const std::vector<std::string>& chosen_ids, wow::AddonDbCache& cache,
                        const std::optional<std::string>& folder);

}  // namespace quorvane::sheet
