/*
 * Tests the catalogue statuses and their failure marks, from the JSON for a missing game folder to
 * marks set under differently written paths.
 */
#include "addons/status.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/test_files.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;

TEST(AddonStatuses, WithoutAGameFolderNothingIsInstalled) {
  UpdateFailures failures;
  EXPECT_EQ(base::to_json(addon_statuses_to_value(scan_addon_statuses(std::nullopt, failures))),
            R"([{"updateFailed":false,"id":"quorvane","name":"Quorvane Collector",)"
            R"("available":true,"installed":false,"version":null},)"
            R"({"updateFailed":false,"id":"zelvik","name":"Zelvik","available":true,)"
            R"("installed":false,"version":null},)"
            R"({"updateFailed":false,"id":"quorvane-search","name":"Quorvane Search",)"
            R"("available":true,"installed":false,"version":null},)"
            R"({"updateFailed":false,"id":"tallowmark","name":"Tallowmark","available":false,)"
            R"("installed":false,"version":null}])");
}

TEST(AddonStatuses, AFailureMarkShowsOnlyForAnInstalledAddOn) {
  test::TempDir dir;
  const fs::path game = dir.path() / "game";
  test::write_text(game / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc", "## Version: 2.1\n");
  // This .toc has no Version line, so quorvane counts as installed with no version, as statuses[0]
  // expects.
  test::write_text(game / "Interface" / "AddOns" / "WowQuorvane" / "WowQuorvane.toc", "## X: 1\n");
  UpdateFailures failures;
  failures.set(game, "zelvik", true);
  failures.set(game, "quorvane-search", true);           // not installed: never shown
  failures.set(game.string() + "//", "quorvane", true);  // the same folder, written otherwise

  const auto statuses = scan_addon_statuses(game, failures);
  ASSERT_EQ(statuses.size(), 4u);
  // The mark set through the doubled-slash path shows here, because folder_key folds that path
  // into the same key as `game`.
  EXPECT_EQ(statuses[0], (AddonStatus{true, "quorvane", "Quorvane Collector", true, true, {}}));
  EXPECT_EQ(statuses[1], (AddonStatus{true, "zelvik", "Zelvik", true, true, "2.1"}));
  EXPECT_FALSE(statuses[2].update_failed);
  EXPECT_FALSE(statuses[2].installed);

  failures.set(game, "zelvik", false);
  failures.set(game, "zelvik", false);  // clearing twice is harmless
  EXPECT_FALSE(failures.failed(game, "zelvik"));
  // Clearing zelvik leaves quorvane-search's mark stored, even though it is never shown while that
  // add-on isn't installed.
  EXPECT_TRUE(failures.failed(game, "quorvane-search"));
  // Marks belong to one folder: another game folder has none.
  EXPECT_FALSE(failures.failed(dir.path() / "other", "quorvane-search"));
}

}  // namespace
}  // namespace quorvane::addons
