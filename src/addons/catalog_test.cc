/*
 * Checks choice normalisation, exact-byte id lookup, and that the watcher's folder list matches
 * the catalogue.
 */
#include "addons/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wow/fingerprint.h"

namespace quorvane::addons {
namespace {

using Ids = std::vector<std::string>;

TEST(Catalog, NormalizedChoicesKeepOfferedRowsInCatalogueOrderOnce) {
  struct Case {
    Ids given;
    Ids chosen;
  };
  // The cases cover duplicates, unknown and not-offered ids, empty input, different case or a
  // trailing space, and input given out of catalogue order.
  const Case cases[] = {
      {{"quorvane-search", "tallowmark", "quorvane", "quorvane", "nope"},
       {"quorvane", "quorvane-search"}},
      {{}, {}},
      {{"Quorvane", "zelvik "}, {}},
      {{"zelvik", "quorvane-search", "quorvane"}, {"quorvane", "zelvik", "quorvane-search"}},
      {{"tallowmark"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_addon_ids(c.given), c.chosen);
}

TEST(Catalog, IdsAreFoundByTheirExactBytes) {
  ASSERT_NE(find_catalog_addon("zelvik"), nullptr);
  EXPECT_EQ(find_catalog_addon("zelvik")->folder, "Zelvik");
  EXPECT_EQ(find_catalog_addon("Zelvik"), nullptr);
  EXPECT_EQ(find_catalog_addon(""), nullptr);
  // Tallowmark is in the catalogue but not offered, so naming it never selects it.
  EXPECT_FALSE(is_selected_addon(Ids{"tallowmark"}, *find_catalog_addon("tallowmark")));
}

// The game-folder watcher fingerprints exactly the catalogue's folders.
TEST(Catalog, TheWatcherWatchesTheCataloguesFolders) {
  ASSERT_EQ(wow::WATCHED_ADDON_FOLDERS.size(), ADDON_CATALOG.size());
  // Compared index by index, so the two lists must agree in order as well as in content.
  for (std::size_t i = 0; i < ADDON_CATALOG.size(); ++i) {
    EXPECT_EQ(wow::WATCHED_ADDON_FOLDERS[i], ADDON_CATALOG[i].folder);
  }
}

}  // namespace
}  // namespace quorvane::addons
