/*
 * Builds small game folders in temporary directories and checks the layout functions against them:
 * which account copies of a SavedVariables file are found and in what order, which account folders
 * are listed, how a table of contents gives an add-on's version, the JSON form of AddonInfo and
 * the file-time conversion.
 */
#include "wow/layout.h"

#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "wow/game_folder_fixture.h"

namespace quorvane::wow {

// It stays in AddonInfo's own namespace, outside the unnamed one, so that gtest finds it by
// argument-dependent lookup and failures print an AddonInfo as its JSON.
void PrintTo(const AddonInfo& info, std::ostream* os) {
  *os << base::to_json(addon_info_to_value(info));
}

namespace {

namespace fs = std::filesystem;
using testing::make_dirs;
using testing::put_file;
using testing::saved_variables;

class LayoutTest : public ::testing::Test {
 protected:
  fs::path game() const { return dir_.path() / "game"; }
  testing::TempDir dir_;
};

TEST_F(LayoutTest, SavedVariablesFilesSortByAccountBytes) {
  for (const char* account : {"B", "a", "A"}) put_file(saved_variables(game(), account), "x");
  // Contribute nothing: no SavedVariables folder, a folder named like the file, a plain file
  // named like an account, another add-on's file.
  make_dirs(game() / "WTF" / "Account" / "NoSaved");
  make_dirs(saved_variables(game(), "Folder"));
  put_file(game() / "WTF" / "Account" / "Plain", "x");
  put_file(saved_variables(game(), "Other", "Else.lua"), "x");
  // A link to a file counts.
  make_dirs(saved_variables(game(), "Linked").parent_path());
  fs::create_symlink(saved_variables(game(), "A"), saved_variables(game(), "Linked"));

  std::vector<std::string> accounts;
  for (const auto& file : saved_variables_files(game(), "Zelvik.lua")) {
    accounts.push_back(file.account);
    // These account names are valid UTF-8, so each account text maps straight back to its folder's
    // path.
    EXPECT_EQ(file.path, saved_variables(game(), file.account));
  }
  // Byte order puts upper case before lower case: "A" (65), "B" (66), "Linked" (76), then "a"
  // (97); the link counts because is_file follows it.
  EXPECT_EQ(accounts, (std::vector<std::string>{"A", "B", "Linked", "a"}));
}

TEST_F(LayoutTest, InvalidAccountNamesAreReplacedAndMissingFoldersGiveNothing) {
  EXPECT_TRUE(saved_variables_files(game(), "Zelvik.lua").empty());
  EXPECT_TRUE(account_folders(game()).empty());

  // 0xFF is not valid UTF-8: the account text gets the three bytes of U+FFFD in its place, while
  // the path keeps the raw byte so the file can still be opened.
  put_file(saved_variables(game(), "Bad\xFFName"), "x");
  const auto files = saved_variables_files(game(), "Zelvik.lua");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].account, "Bad\xEF\xBF\xBDName");
  EXPECT_EQ(files[0].path, saved_variables(game(), "Bad\xFFName"));
}

TEST_F(LayoutTest, AccountFoldersSkipFilesAndTheSavedVariablesFolder) {
  const fs::path root = game() / "WTF" / "Account";
  make_dirs(root / "SavedVariables");
  // Only the exact name "SavedVariables" is skipped; the lower-case one is an ordinary account
  // folder.
  make_dirs(root / "savedvariables");
  make_dirs(root / "ACCOUNT1");
  make_dirs(dir_.path() / "elsewhere");
  // A link to a folder is listed, since is_folder follows links; the plain file.txt is left out.
  fs::create_directory_symlink(dir_.path() / "elsewhere", root / "Linked");
  put_file(root / "file.txt", "x");

  auto names = account_folders(game());
  // account_folders answers in listing order, so the test sorts before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ACCOUNT1", "Linked", "savedvariables"}));
}

TEST_F(LayoutTest, TocInfo) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // name in the add-on folder -> content
    AddonInfo expected;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // In "first by name", Zelvik.toc is read because '.' (46) sorts before '_' (95); the prefix must
  // match exactly, and an empty first Version line ends the search.
  const std::vector<Case> cases = {
      {"bom and trailing space", {{"Zelvik.toc", bom + "## Version: 1.4.2 \n"}}, {true, "1.4.2"}},
      {"crlf lines", {{"Zelvik.toc", "## Title: Z\r\n## Version: 2.0\r\n"}}, {true, "2.0"}},
      {"first version line empty wins",
       {{"Zelvik.toc", "## Version:   \n## Version: 3\n"}},
       {true, std::nullopt}},
      {"no space after ##", {{"Zelvik.toc", "##Version: 1\n"}}, {true, std::nullopt}},
      {"lower-case v", {{"Zelvik.toc", "## version: 1\n"}}, {true, std::nullopt}},
      {"indented, last line without newline", {{"Zelvik.toc", "x\n\t ## Version: 7"}}, {true, "7"}},
      {"no version line", {{"Zelvik.toc", "## Title: Zelvik\n"}}, {true, std::nullopt}},
      {"not UTF-8 still installed", {{"Zelvik.toc", "## Version: 1\xFF\n"}}, {true, std::nullopt}},
      {"suffixed name", {{"Zelvik_Mainline.toc", "## Version: 5\n"}}, {true, "5"}},
      {"first by name",
       {{"Zelvik_Mainline.toc", "## Version: 2\n"}, {"Zelvik.toc", "## Version: 1\n"}},
       {true, "1"}},
      {"case of name and extension", {{"zelvik.toc", ""}, {"Zelvik.TOC", ""}}, {}},
      {"no toc at all", {{"Zelvik.lua", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "Zelvik";
    make_dirs(folder);
    for (const auto& [name, content] : c.files) put_file(folder / name, content);
    EXPECT_EQ(toc_info(folder, "Zelvik"), c.expected);
  }
}

TEST_F(LayoutTest, TocMustBeAFileAndAddonInfoLooksInTheAddOnsFolder) {
  EXPECT_EQ(addon_info(game(), "Zelvik"), AddonInfo{});
  // This folder has a .toc name but fails is_file, so the search passes over it and, once the next
  // file exists, reaches Zelvik_Vanilla.toc.
  make_dirs(addons_dir(game()) / "Zelvik" / "Zelvik.toc");  // a folder, not a file
  EXPECT_EQ(addon_info(game(), "Zelvik"), AddonInfo{});
  put_file(addons_dir(game()) / "Zelvik" / "Zelvik_Vanilla.toc", "## Version: 9\n");
  EXPECT_EQ(addons_dir(game()), game() / "Interface" / "AddOns");
  EXPECT_EQ(addon_info(game(), "Zelvik"), (AddonInfo{true, "9"}));
}

TEST(AddonInfoTest, JsonForm) {
  EXPECT_EQ(base::to_json(addon_info_to_value({true, std::nullopt})),
            R"({"installed":true,"version":null})");
  EXPECT_EQ(base::to_json(addon_info_to_value({true, "1.2"})),
            R"({"installed":true,"version":"1.2"})");
  EXPECT_EQ(base::to_json(addon_info_to_value({})), R"({"installed":false,"version":null})");
}

TEST(FileTimeTest, ConvertsToUnixSeconds) {
  const std::uint64_t epoch = 116444736000000000ULL;
  struct Case {
    std::uint64_t file_time;
    std::uint64_t secs;
  };
  // epoch + 15000000 ticks is 1.5 s and truncates to 1; epoch + 9999999 is just under a second, so
  // 0; 17e15 ticks at 10,000,000 per second give 1,700,000,000.
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {epoch - 1, 0},
                                         {epoch, 0},
                                         {epoch + 9999999, 0},
                                         {epoch + 15000000, 1},
                                         {epoch + 17'000'000'000'000'000ULL, 1'700'000'000}}) {
    EXPECT_EQ(unix_secs_from_file_time(c.file_time), c.secs) << c.file_time;
  }
}

}  // namespace
}  // namespace quorvane::wow
