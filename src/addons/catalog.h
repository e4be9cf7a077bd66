#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The maker's own game add-ons, the only ones the add-on manager ever handles, and the rules that
// say which of them the player chose.
namespace quorvane::addons {

struct CatalogAddon {
  std::string_view id;      // in settings, commands, the manifest and the status list
  std::string_view title;   // the name shown to the player
  std::string_view folder;  // under the game's Interface/AddOns; also its .toc file's prefix
  bool offered = false;     // whether it may be chosen, installed and updated
};

// In this order: the order of the status list, of stored choices and of update runs.
inline constexpr std::array<CatalogAddon, 4> ADDON_CATALOG = {{
    {"quorvane", "Quorvane Collector", "WowQuorvane", true},
    {"zelvik", "Zelvik", "Zelvik", true},
    {"quorvane-search", "Quorvane Search", "QuorvaneSearch", true},
    {"tallowmark", "Tallowmark", "Tallowmark", false},
}};

// The row of `id` (case counts), or none.
const CatalogAddon* find_catalog_addon(std::string_view id);
// True when the row is offered and its id is one of `ids`.
bool is_selected_addon(std::span<const std::string> ids, const CatalogAddon& row);
// The ids of the selected rows, in catalogue order, each once.
std::vector<std::string> normalize_addon_ids(std::span<const std::string> ids);

}  // namespace quorvane::addons
