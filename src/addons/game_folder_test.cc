#include "addons/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_files.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;

TEST(GameFolder, ByAccountFolderOrByName) {
  test::TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "with-accounts" / "WTF" / "Account");
  test::write_text(root / "account-is-a-file" / "WTF" / "Account", "not a folder");
  fs::create_directories(root / "account-is-a-link" / "WTF");
  fs::create_directories(root / "elsewhere" / "Account");
  fs::create_directory_symlink(root / "elsewhere" / "Account",
                               root / "account-is-a-link" / "WTF" / "Account");
  fs::create_directories(root / "_forever" / "WTF" / "Account");

  struct Case {
    std::string path;
    bool game;
  };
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
  EXPECT_FALSE(is_game_folder(fs::path(std::string("/nowhere/_forever_\xff_"))));
  EXPECT_FALSE(is_game_folder(fs::path(std::string("/nowhere/_forever_\xc3_"))));
  EXPECT_TRUE(is_game_folder(fs::path(std::string("/nowhere/_forever_\xc3\xa9_"))));
}

}  // namespace
}  // namespace quorvane::addons
