/*
 * Picks the locally recorded characters that the site can match, and reports whether the add-on's
 * data is present. For each loaded database that is not sample data, linkable_characters walks the
 * characters in key order, builds a lower-cased "name-surname" key, finds the region through
 * character_region and region_code, requires level 10 or more, and keeps the first entry for each
 * (region, key) before sorting. list_linkable_characters and addon_data_present are the blocking
 * entry points that load a game folder through the cache.
 */
#include "sheet/linkable_characters.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "base/path_text.h"
#include "base/text.h"
#include "sheet/local_characters.h"
#include "sheet/read_rules.h"

namespace quorvane::sheet {

using base::Value;

std::optional<std::string> region_code(std::string_view text) {
  std::string code = base::trim_unicode_whitespace(text);
  for (char& c : code) {
    // Only ASCII letters are upper-cased, and the whole trimmed text must equal "US" or "EU", so
    // "U S" and "usa" give nothing.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (code == "US") return "us";
  if (code == "EU") return "eu";
  return std::nullopt;
}

std::optional<std::string> character_region(const Value& database, const Value& character) {
  // A `client` map decides on its own: once it exists, the character's `identity`.`region` is
  // never read, even when the map yields no region.
  if (const Value* client = database.get("client"); client != nullptr && client->is_map()) {
    const base::String* name = client->get_string("regionName");
    // A usable name decides even when it is unknown: "KR" gives nothing rather than falling back
    // to `region`.
    if (name != nullptr && !name->empty() && *name != "?") return region_code(*name);
    const Value* number = client->get("region");
    // Only the integers 1 and 3 map to a region; a float such as 1.0, or any other number, gives
    // nothing.
    if (number != nullptr && number->is_int()) {
      if (number->as_int() == 1) return "us";
      if (number->as_int() == 3) return "eu";
    }
    return std::nullopt;
  }
  const Value* region = member(&character, "identity", "region");
  if (region != nullptr && region->is_string()) return region_code(region->as_string());
  return std::nullopt;
}

std::vector<LinkableCharacter> linkable_characters(const std::vector<wow::LoadedDb>& databases) {
  std::vector<LinkableCharacter> list;
  // Shared across all databases, so the first (region, key) in account order wins.
  std::set<std::pair<std::string, std::string>> seen;  // (region, key)
  for (const wow::LoadedDb& db : databases) {
    if (!db.database || is_sample_data(*db.database)) continue;
    const base::Map* characters = db.database->get_map("characters");
    if (characters == nullptr) continue;
    for (const auto* entry : entries_in_key_order(*characters)) {
      const Value& character = entry->second;
      const Value* name = member(&character, "identity", "name");
      const Value* surname = member(&character, "identity", "surname");
      if (name == nullptr || !name->is_string() || surname == nullptr || !surname->is_string()) {
        continue;
      }
      const std::string first = base::trim_unicode_whitespace(name->as_string());
      const std::string last = base::trim_unicode_whitespace(surname->as_string());
      if (first.empty() || last.empty()) continue;
      // For example " Thrall " and "Ragefire" give "thrall-ragefire".
      std::string key = base::to_lower_unicode(first) + "-" + base::to_lower_unicode(last);

      std::optional<std::string> region = character_region(*db.database, character);
      if (!region) continue;
      const auto level = read_integer(member(&character, "progress", "level"));
      // A missing or non-integer level, such as 10.0, leaves the character out.
      if (!level || *level < 10) continue;
      // The pair is claimed only after the region and level checks pass, so an entry that fails
      // them leaves the key free for a later one.
      if (!seen.emplace(*region, key).second) continue;

      std::optional<std::string> guild;
      if (const Value* g = member(&character, "identity", "guild"); g && g->is_string()) {
        std::string trimmed = base::trim_unicode_whitespace(g->as_string());
        if (!trimmed.empty()) guild = std::move(trimmed);
      }
      list.push_back({std::move(key), std::move(guild), std::move(*region)});
    }
  }
  std::sort(list.begin(), list.end(), [](const LinkableCharacter& a, const LinkableCharacter& b) {
    if (a.region != b.region) return a.region < b.region;
    if (a.key != b.key) return a.key < b.key;
    return a.guild < b.guild;  // an absent guild sorts first
  });
  return list;
}

std::vector<LinkableCharacter> list_linkable_characters(wow::AddonDbCache& cache,
                                                        const std::optional<std::string>& folder) {
  // A missing folder, or text that path_from_text rejects, gives an empty list before anything is
  // loaded.
  const std::optional<std::filesystem::path> game =
      folder ? base::path_from_text(*folder) : std::nullopt;
  if (!game) return {};
  return linkable_characters(wow::load_addon_dbs(cache, *game).databases);
}

bool addon_data_present(const std::vector<std::string>& chosen_ids, wow::AddonDbCache& cache,
                        const std::optional<std::string>& folder) {
  const LocalCharacters local = load_characters(cache, folder);
  // The id must equal "zelvik" exactly; "Zelvik" does not count.
  if (std::find(chosen_ids.begin(), chosen_ids.end(), "zelvik") == chosen_ids.end()) return false;
  return local.addon && local.addon->installed && !local.characters->empty();
}

}  // namespace quorvane::sheet
