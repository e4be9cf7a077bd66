/*
 * Builds a redacted, size-bounded overview of one saved character and answers requests for one
 * top-level section. Both public functions find the character through load_character, which turns
 * the folder text into a path, loads the folder's addon databases through the cache and takes the
 * first database holding the key. Section values go through redact_value before fit_to_budget cuts
 * them.
 */
#include "sheet/character_overview.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/path_text.h"
#include "sheet/character_sheet.h"
#include "sheet/character_summary.h"
#include "sheet/read_rules.h"
#include "sheet/value_budget.h"

namespace quorvane::sheet {
namespace {

using base::Value;

bool is_overview_section(std::string_view name) {
  return std::find(OVERVIEW_SECTIONS.begin(), OVERVIEW_SECTIONS.end(), name) !=
         OVERVIEW_SECTIONS.end();
}

std::optional<FoundCharacter> load_character(wow::AddonDbCache& cache, std::string_view game_folder,
                                             std::string_view key) {
  const std::optional<std::filesystem::path> game = base::path_from_text(game_folder);
  // Folder text that does not become a path reads as no character, so callers answer NO_SAVED_DATA
  // rather than a separate error.
  if (!game) return std::nullopt;
  const wow::LoadedAddonDbs loaded = wow::load_addon_dbs(cache, *game);
  return find_character(loaded.databases, key);
}

}  // namespace

std::expected<CharacterOverview, std::string> character_overview(wow::AddonDbCache& cache,
                                                                 std::string_view game_folder,
                                                                 std::string_view key) {
  auto found = load_character(cache, game_folder, key);
  if (!found) return std::unexpected(std::string(NO_SAVED_DATA));
  CharacterSummary summary = character_summary(key, found->value, found->file_time);

  CharacterOverview overview;
  if (found->value.is_map()) {
    for (const base::Map::Entry* entry : entries_in_key_order(found->value.as_map())) {
      if (!is_overview_section(entry->first)) continue;
      overview.overview.append(entry->first,
                               fit_to_budget(redact_value(entry->second), OVERVIEW_SECTION_BUDGET));
    }
  }
  // Moves the names out of summary, so summary.sections must not be read after this loop.
  for (std::string& section : summary.sections) {
    if (!is_overview_section(section)) overview.more_sections.push_back(std::move(section));
  }
  overview.name = std::move(summary.name);
  const std::uint64_t now = cache.clock().now_unix_secs();
  // Whole minutes by integer division, and zero when the save time is not before now: a save 1000
  // seconds ago gives 16.
  overview.saved_minutes_ago = now > summary.saved_at ? (now - summary.saved_at) / 60 : 0;
  return overview;
}

std::expected<Value, std::string> character_section(wow::AddonDbCache& cache,
                                                    std::string_view game_folder,
                                                    std::string_view key,
                                                    std::string_view section) {
  auto found = load_character(cache, game_folder, key);
  if (!found) return std::unexpected(std::string(NO_SAVED_DATA));
  // Checked after the character lookup, so an unknown character answers NO_SAVED_DATA even for a
  // private section name.
  if (is_private_key(section)) return std::unexpected(std::string(PRIVATE_SECTION));
  if (const Value* value = found->value.get(section)) {
    return fit_to_budget(redact_value(*value), SECTION_BUDGET);
  }
  // A section the character lacks answers with its non-private keys in key order, or an empty list
  // when the value is not a map.
  base::List available;
  if (found->value.is_map()) {
    for (const base::Map::Entry* entry : entries_in_key_order(found->value.as_map())) {
      if (!is_private_key(entry->first)) available.emplace_back(entry->first);
    }
  }
  base::Map missing;
  missing.append("available", std::move(available));
  missing.append("missing", section);
  return Value(std::move(missing));
}

Value character_overview_to_value(const CharacterOverview& overview) {
  base::List more(overview.more_sections.begin(), overview.more_sections.end());
  base::Map m;
  m.append("moreSections", std::move(more));
  m.append("name", overview.name);
  m.append("overview", overview.overview);
  // The minutes are unsigned 64-bit, so they are capped at the int64 maximum before becoming a
  // signed value.
  m.append("savedMinutesAgo",
           static_cast<std::int64_t>(std::min<std::uint64_t>(
               overview.saved_minutes_ago, std::numeric_limits<std::int64_t>::max())));
  return Value(std::move(m));
}

}  // namespace quorvane::sheet
