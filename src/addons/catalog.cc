#include "addons/catalog.h"

#include <algorithm>

namespace quorvane::addons {

// Linear searches over the fixed catalogue. Normalising walks the catalogue, not the input, which
// yields catalogue order and drops duplicates, unknown ids and rows that are not offered.
const CatalogAddon* find_catalog_addon(std::string_view id) {
  for (const CatalogAddon& row : ADDON_CATALOG) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool is_selected_addon(std::span<const std::string> ids, const CatalogAddon& row) {
  return row.offered && std::find(ids.begin(), ids.end(), row.id) != ids.end();
}

std::vector<std::string> normalize_addon_ids(std::span<const std::string> ids) {
  std::vector<std::string> chosen;
  for (const CatalogAddon& row : ADDON_CATALOG) {
    if (is_selected_addon(ids, row)) chosen.emplace_back(row.id);
  }
  return chosen;
}

}  // namespace quorvane::addons
