// The game's files, and the snapshots beside them, can be anything another program put there: a
// FIFO or a link in a file's place must neither hold a reading thread nor be taken for data.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "archive/archive.h"
#include "runtime/clock.h"
#include "wow/addon_db.h"
#include "wow/discovery.h"
#include "wow/game_folder_fixture.h"
#include "wow/layout.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::saved_variables;

constexpr std::uint64_t NOON_2025_01_31 = 1738324800;

class GameFilesTest : public ::testing::Test {
 protected:
  fs::path game() const { return dir_.path() / "game"; }
  fs::path archive_root() const { return dir_.path() / "archive" / "addon"; }

  testing::TempDir dir_;
  runtime::ManualClock clock_{NOON_2025_01_31};
  AddonDbCache cache_{archive_root(), clock_};
};

// Each reader meets a FIFO where it expects its file, and answers at once as for a bad file.
TEST_F(GameFilesTest, AFifoInAFilesPlaceIsRefusedAtOnce) {
  const fs::path prefix = dir_.path() / "prefix";
  const fs::path product_db =
      prefix / "drive_c" / "ProgramData" / "Battle.net" / "Agent" / "product.db";
  struct Case {
    const char* what;
    fs::path fifo;
    std::function<void()> read_and_check;
  };
  const std::vector<Case> cases = {
      {"Zelvik.lua", saved_variables(game(), "Fifo"),
       [&] {
         ::testing::internal::CaptureStderr();
         auto loaded = load_addon_db(cache_, saved_variables(game(), "Fifo"));
         const std::string log = ::testing::internal::GetCapturedStderr();
         ASSERT_FALSE(loaded.has_value());
         EXPECT_EQ(loaded.error(), ZELVIK_DATA_UNREADABLE);
         EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
       }},
      {"a .toc file", game() / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc",
       [&] { EXPECT_FALSE(addon_info(game(), "Zelvik").installed); }},
      {"product.db", product_db,
       [&] {
         fs::create_directories(prefix / "dosdevices");
         fs::create_directory_symlink(prefix / "drive_c", prefix / "dosdevices" / "c:");
         find_wow_installs(InstallSearch{.program_data = std::nullopt, .wine_prefix = prefix});
       }},
      {"a snapshot", archive_root() / "Snap" / "2025-01-30.json.gz",
       [&] {
         EXPECT_FALSE(archive::read_json_gz(archive_root() / "Snap" / "2025-01-30.json.gz"));
         // The load compares with the newest snapshot, finds it unreadable and writes today's.
         const fs::path lua = saved_variables(game(), "Snap");
         put_file(lua, "ZelvikDB = {a = 1}");
         EXPECT_TRUE(load_addon_db(cache_, lua).has_value());
         EXPECT_TRUE(fs::is_regular_file(archive_root() / "Snap" / "2025-01-31.json.gz"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(quorvane::test::make_fifo(c.fifo));
    EXPECT_TRUE(quorvane::test::returns_within(std::chrono::seconds(5), {c.fifo}, c.read_and_check))
        << "the read blocked";
  }
}

// The player may link game files in from elsewhere: those links are followed to a regular file.
TEST_F(GameFilesTest, LinksThePlayerMadeAreFollowed) {
  const fs::path real_lua = dir_.path() / "elsewhere" / "Zelvik.lua";
  put_file(real_lua, "ZelvikDB = {a = 1}");
  fs::create_directories(saved_variables(game(), "Acc").parent_path());
  fs::create_symlink(real_lua, saved_variables(game(), "Acc"));
  auto loaded = load_addon_db(cache_, saved_variables(game(), "Acc"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE((*loaded)->is_map());

  const fs::path real_toc = dir_.path() / "elsewhere" / "Zelvik.toc";
  put_file(real_toc, "## Version: 1.2.3\n");
  fs::create_directories(game() / "Interface" / "AddOns" / "Zelvik");
  fs::create_symlink(real_toc, game() / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc");
  EXPECT_EQ(addon_info(game(), "Zelvik"), (AddonInfo{.installed = true, .version = "1.2.3"}));
}

}  // namespace
}  // namespace quorvane::wow
