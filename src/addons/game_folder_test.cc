/*
 * Checks which paths `is_game_folder` and `is_existing_game_folder` accept, and that
 * `make_addons_folder` only creates the two levels inside an existing game folder. Each test lays
 * out real folders, files and links under a temporary root.
 */
#include "addons/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_files.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;

TEST(GameFolder, ByAccountFolderOrByName) {
  test::TempDir tmp;
  const fs::path root = tmp.path();
  // The fixtures differ only in what `WTF/Account` is: a folder, a file, a link to a folder
  // elsewhere, or absent. The last fixture adds the bare prefix with an account folder.
  fs::create_directories(root / "with-accounts" / "WTF" / "Account");
  test::write_text(root / "account-is-a-file" / "WTF" / "Account", "not a folder");
  fs::create_directories(root / "account-is-a-link" / "WTF");
  fs::create_directories(root / "elsewhere" / "Account");
  // `is_directory` follows the link, so a linked account folder counts like a real one.
  fs::create_directory_symlink(root / "elsewhere" / "Account",
                               root / "account-is-a-link" / "WTF" / "Account");
  fs::create_directories(root / "_forever" / "WTF" / "Account");

  struct Case {
    std::string path;
    bool game;
  };
  // Paths under "missing" do not exist, so only the name can qualify them. Trailing slashes and a
  // final "." are read through to "_forever_". A final ".." or "sub" makes the last name something
  // else, and case matters in the prefix.
  const Case cases[] = {
      {"with-accounts", true},
      // A link to a folder is the folder the game would read.
      {"account-is-a-link", true},
      {"account-is-a-file", false},
      {"plain", false},
      // The bare prefix passes with an account folder inside.
      {"_forever", true},
      // By name alone, nothing inside: the prefix and then anything ending in "_".
      {"missing/_forever_", true},
      {"missing/_forever_ptr_", true},
      {"missing/_forever_beta_", true},
      {"missing/_forever_/", true},
      {"missing/_forever_//", true},
      {"missing/_forever_/.", true},
      {"missing/_forever", false},
      {"missing/_Forever_", false},
      {"missing/_forever_ptr", false},
      {"missing/x_forever_", false},
      {"missing/_forever_/..", false},
      {"missing/_forever_/sub", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_game_folder(fs::path(root.native() + "/" + c.path)), c.game);
  }
}

TEST(GameFolder, NamesThatNameNoFolderOrAreNotUtf8) {
  EXPECT_FALSE(is_game_folder("/"));
  EXPECT_FALSE(is_game_folder(""));
  EXPECT_FALSE(is_game_folder("."));
  EXPECT_FALSE(is_game_folder(".."));
  EXPECT_TRUE(is_game_folder("_forever_"));
  // 0xFF never appears in UTF-8. 0xC3 must be followed by a continuation byte, which 0xC3 0xA9
  // supplies.
  EXPECT_FALSE(is_game_folder(fs::path(std::string("/nowhere/_forever_\xff_"))));
  EXPECT_FALSE(is_game_folder(fs::path(std::string("/nowhere/_forever_\xc3_"))));
  EXPECT_TRUE(is_game_folder(fs::path(std::string("/nowhere/_forever_\xc3\xa9_"))));
}

TEST(GameFolder, InstallsNeedTheFolderToBeThere) {
  test::TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "_forever_");
  fs::create_directories(root / "with-accounts" / "WTF" / "Account");
  fs::create_directory_symlink(root / "with-accounts", root / "linked");
  fs::create_directories(root / "dangling");
  fs::create_directory_symlink(root / "gone" / "_forever_", root / "dangling" / "_forever_");
  test::write_text(root / "file" / "_forever_", "not a folder");
  fs::create_directories(root / "plain");

  struct Case {
    std::string path;
    bool usable;
  };
  // Names alone do not count here. "gone/_forever_" and the dangling link point at nothing,
  // "file/_forever_" is a file, and "plain" has neither an account folder nor the name.
  const Case cases[] = {
      {"_forever_", true},       {"with-accounts", true},       {"linked", true},
      {"gone/_forever_", false}, {"dangling/_forever_", false}, {"file/_forever_", false},
      {"plain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_existing_game_folder(root / c.path), c.usable);
  }
}

TEST(GameFolder, TheAddOnFolderIsMadeInsideTheGameFolderOnly) {
  test::TempDir tmp;
  const fs::path root = tmp.path();
  struct Case {
    std::string what;
    std::function<void(const fs::path& game)> lay_out;
    std::string error;  // empty: Interface/AddOns is a folder afterwards
  };
  // Each layout ends with the error text `make_addons_folder` must return, or empty when it must
  // succeed. When `Interface` is a file, it already exists for `mkdirat`, so the failure comes
  // when it is opened as a folder.
  const Case cases[] = {
      {"an empty game folder", [](const fs::path& game) { fs::create_directories(game); }, ""},
      {"an Interface folder without AddOns",
       [](const fs::path& game) { fs::create_directories(game / "Interface"); }, ""},
      {"AddOns a link to a folder elsewhere",
       [&root](const fs::path& game) {
         fs::create_directories(game / "Interface");
         fs::create_directories(root / "shared-addons");
         fs::create_directory_symlink(root / "shared-addons", game / "Interface" / "AddOns");
       },
       ""},
      {"a game folder that is gone", [](const fs::path&) {},
       "No such file or directory (os error 2)"},
      {"Interface a file", [](const fs::path& game) { test::write_text(game / "Interface", "x"); },
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "drive");
    fs::remove_all(root / "shared-addons");
    // The game folder sits two levels below "drive". For the gone case nothing under "drive" is
    // laid out, so any creation of missing parents would show up in the final check.
    const fs::path game = root / "drive" / "World of Warcraft" / "_forever_";
    c.lay_out(game);
    const bool had_drive = fs::exists(root / "drive");
    auto made = make_addons_folder(game);
    if (c.error.empty()) {
      ASSERT_TRUE(made.has_value()) << made.error();
      EXPECT_TRUE(fs::is_directory(game / "Interface" / "AddOns"));
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), c.error);
      EXPECT_FALSE(fs::is_directory(game / "Interface" / "AddOns"));
    }
    // "drive" must exist afterwards exactly when the layout made it. A missing game folder is
    // never made, and neither are its parents.
    EXPECT_EQ(fs::exists(root / "drive"), had_drive);
  }
}

}  // namespace
}  // namespace quorvane::addons
