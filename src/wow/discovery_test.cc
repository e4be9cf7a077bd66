/*
 * Tests the install search from the bottom up: the folder rules of resolve_game_dir, the
 * schema-less protocol-buffer walk, path mapping through a Wine prefix, and the full
 * find_wow_installs search with its order, repeats and size limit. Agent databases are built byte
 * by byte with the small encoders below, and every test lays out folders in its own temporary
 * folder. The fixture gives the search a prefix whose c: drive links into that folder, so results
 * come back spelled through the link.
 */
#include "wow/discovery.h"

#include <gtest/gtest.h>

#include "wow/game_folder_fixture.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using testing::make_dirs;
using testing::put_file;

// Protocol-buffer wire format, enough to build agent databases.
std::string varint(std::uint64_t value) {
  // Base-128, low seven bits first, with the high bit set on every byte but the last: 300 gives
  // 0xAC 0x02, and the do-while makes 0 a single 0x00 byte rather than nothing.
  std::string out;
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}
// Key (number << 3 | 2), length, then the bytes: field 1 holding "abc" is 0x0A 0x03 'a' 'b' 'c'.
std::string bytes_field(int number, std::string_view bytes) {
  return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(bytes.size()) +
         std::string(bytes);
}
// Wire type 0: field 2 holding 5 is 0x10 0x05.
std::string int_field(int number, std::uint64_t value) {
  return varint(static_cast<std::uint64_t>(number) << 3) + varint(value);
}

TEST(ResolveGameDirTest, Rules) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // created under the temp folder
    std::string chosen;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"game folder itself", {"WoW/WTF/Account"}, "WoW", "WoW"},
      {"its WTF folder", {"WoW/WTF/Account"}, "WoW/WTF", "WoW"},
      {"WTF folder with a trailing slash", {"WoW/WTF/Account"}, "WoW/WTF/", "WoW"},
      {"WTF whose parent lacks an account folder",
       {"WoW/WTF/_forever_/WTF/Account"},
       "WoW/WTF",
       std::nullopt},
      {"lower-case wtf is not the WTF rule",
       {"WoW/wtf/_forever_/WTF"},
       "WoW/wtf",
       "WoW/wtf/_forever_"},
      {"_forever_ wins over _forever_ptr_",
       {"WoW/_forever_ptr_/WTF", "WoW/_forever_/WTF", "WoW/_forever_aaa_/WTF"},
       "WoW",
       "WoW/_forever_"},
      {"the one with WTF wins",
       {"WoW/_forever_ptr_/WTF", "WoW/_forever_"},
       "WoW",
       "WoW/_forever_ptr_"},
      {"first by name among others",
       {"WoW/_forever_z_/WTF", "WoW/_forever_b_/WTF"},
       "WoW",
       "WoW/_forever_b_"},
      {"without WTF anywhere", {"WoW/_forever_"}, "WoW", "WoW/_forever_"},
      {"WTF as a file does not count",
       {"WoW/_forever_x_", "WoW/_forever_"},
       "WoW",
       "WoW/_forever_"},
      {"names that never match",
       {"WoW/_forever/WTF", "WoW/_Forever_/WTF", "WoW/forever_"},
       "WoW",
       std::nullopt},
      {"missing folder", {}, "nowhere", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const auto& folder : c.folders) make_dirs(dir.path() / folder);
    // make_dirs only makes folders, so the one case that needs WTF to be a plain file writes it
    // here by name.
    if (std::string_view(c.name) == "WTF as a file does not count") {
      put_file(dir.path() / "WoW/_forever_x_/WTF", "x");
    }
    const auto resolved = resolve_game_dir(dir.path() / c.chosen);
    if (c.expected) {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(*resolved, dir.path() / *c.expected);
    } else {
      EXPECT_FALSE(resolved.has_value()) << *resolved;
    }
  }
}

// The _forever_ entry is a link to a folder holding WTF/Account; it is accepted, and the result
// keeps the link's path, not its target.
TEST(ResolveGameDirTest, LinksToFoldersAreFollowed) {
  testing::TempDir dir;
  make_dirs(dir.path() / "real" / "WTF" / "Account");
  make_dirs(dir.path() / "WoW");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "WoW" / "_forever_");
  EXPECT_EQ(resolve_game_dir(dir.path() / "WoW"), dir.path() / "WoW" / "_forever_");
}

TEST(CollectProtobufStringsTest, Walks) {
  struct Case {
    const char* name;
    std::string bytes;
    bool well_formed;
    std::vector<std::string> texts;
  };
  const std::string inner = bytes_field(1, "C:\\Games") + int_field(2, 5);
  // In the malformed cases, 0x0B is field 1 with wire type 3, the second length claims five bytes
  // where two remain, 0x08 0x80 ends inside a varint, and nine 0xFF bytes then 0x01 encode a
  // length far beyond the data. The fixed-width case skips an 8-byte field (0x09) and a 4-byte
  // field (0x15) and still finds the text after them.
  const std::vector<Case> cases = {
      {"empty", "", true, {}},
      {"flat", bytes_field(1, "abc") + int_field(2, 1) + bytes_field(3, "de"), true, {"abc", "de"}},
      // A nested message gives its texts first, then its own bytes when they are text.
      {"nested", bytes_field(4, inner), true, {"C:\\Games", inner}},
      {"fixed widths",
       "\x09" + std::string(8, 'x') + "\x15" + std::string(4, 'y') + bytes_field(1, "ok"),
       true,
       {"ok"}},
      {"not text", bytes_field(1, "\xFF\xFE"), true, {}},
      {"breaks halfway",
       bytes_field(1, "/first") + "\x0B" + bytes_field(1, "/later"),
       false,
       {"/first"}},
      {"length past the end",
       bytes_field(1, "/a") + "\x0A\x05"
                              "ab",
       false,
       {"/a"}},
      {"varint runs off", "\x08\x80", false, {}},
      {"varint longer than 10 bytes", "\x08" + std::string(10, '\x80') + "\x01", false, {}},
      {"huge length", "\x0A" + std::string(9, '\xFF') + "\x01", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    EXPECT_EQ(collect_protobuf_strings(c.bytes, 0, texts), c.well_formed);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(CollectProtobufStringsTest, NestingStopsEightLevelsDown) {
  std::string message = bytes_field(1, "/deep");
  for (int i = 0; i < 9; ++i) message = bytes_field(1, message);
  std::vector<std::string> texts;
  EXPECT_TRUE(collect_protobuf_strings(message, 0, texts));
  // Ten levels of text; the innermost path sits below the eighth level and is not walked into.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "/deep"), 0);

  message = bytes_field(1, "/deep");
  // One wrap fewer brings the innermost text within reach, so it is found exactly once; together
  // the two halves pin where the walk stops.
  for (int i = 0; i < 8; ++i) message = bytes_field(1, message);
  texts.clear();
  EXPECT_TRUE(collect_protobuf_strings(message, 0, texts));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "/deep"), 1);
}

// The drive letter is lower-cased into the dosdevices entry, empty and trailing separators vanish,
// ".." at a drive root stays at the root, and "." is dropped. Relative paths, a drive letter
// without a separator, and a digit as the drive all give none.
TEST(HostPathTest, MapsDriveLettersThroughTheWinePrefix) {
  const fs::path prefix = "/home/u/.wine";
  struct Case {
    std::string in;
    std::optional<fs::path> out;
  };
  for (const Case& c : std::vector<Case>{
           {"C:\\Program Files\\World of Warcraft",
            "/home/u/.wine/dosdevices/c:/Program Files/World of Warcraft"},
           {"d:/Games//WoW/", "/home/u/.wine/dosdevices/d:/Games/WoW"},
           {"E:\\..\\..\\x\\.\\y", "/home/u/.wine/dosdevices/e:/x/y"},
           {"/opt/wow", "/opt/wow"},
           {"relative\\path", std::nullopt},
           {"C:Games", std::nullopt},
           {"1:\\x", std::nullopt},
       }) {
    EXPECT_EQ(host_path(c.in, prefix), c.out) << c.in;
  }
  // Without a prefix only Windows paths are refused; a POSIX path needs no mapping and comes back
  // as it is.
  EXPECT_EQ(host_path("C:\\x", std::nullopt), std::nullopt);
  EXPECT_EQ(host_path("/x", std::nullopt), fs::path("/x"));
}

// The prefix's dosdevices/c: links to a separate drive_c folder. Files are made under drive_c, but
// expected results name them through mapped_c, the spelling that host_path produces.
class FindInstallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(prefix() / "dosdevices");
    make_dirs(drive_c());
    fs::create_directory_symlink(drive_c(), prefix() / "dosdevices" / "c:");
    search_.wine_prefix = prefix();
  }
  fs::path prefix() const { return dir_.path() / "prefix"; }
  fs::path drive_c() const { return dir_.path() / "drive_c"; }
  fs::path mapped_c() const { return prefix() / "dosdevices" / "c:"; }
  fs::path product_db() const {
    return drive_c() / "ProgramData" / "Battle.net" / "Agent" / "product.db";
  }
  void make_game(const fs::path& folder) { make_dirs(folder / "WTF" / "Account"); }

  testing::TempDir dir_;
  InstallSearch search_;
};

// In the database below, "Other\WoW" is relative, the c: copy names a folder already found, the
// folder with a tab in its name is a game folder yet is not expected, "C:\" is no game folder, and
// 0x0F (field 1, wire type 7) ends the walk before "C:\Never\Seen". The Games path resolves to its
// _forever_ sub-folder and is not repeated when the usual places add the Program Files (x86)
// install last.
TEST_F(FindInstallsTest, AgentCandidatesFirstThenUsualPlaces) {
  make_game(drive_c() / "Program Files (x86)" / "World of Warcraft" / "_forever_");
  make_game(drive_c() / "Games" / "World of Warcraft" / "_forever_");
  make_game(drive_c() / "Other" / "WoW");
  make_game(dir_.path() / "native");
  make_game(dir_.path() / "tabbed\tname");

  const std::string install = bytes_field(1, "C:/Other/WoW") + int_field(2, 7) +
                              bytes_field(3, "C:\\Games\\World of Warcraft\\");
  put_file(product_db(), bytes_field(1, install) + bytes_field(2, "Other\\WoW") +
                             bytes_field(3, "c:\\Other\\WoW") +  // a second copy of a candidate
                             bytes_field(4, (dir_.path() / "tabbed\tname").string()) +
                             bytes_field(5, (dir_.path() / "native").string()) +
                             bytes_field(6, "C:\\") + "\x0F" + bytes_field(7, "C:\\Never\\Seen"));

  EXPECT_EQ(find_wow_installs(search_),
            (std::vector<std::string>{
                (mapped_c() / "Other" / "WoW").string(),
                (mapped_c() / "Games" / "World of Warcraft" / "_forever_").string(),
                (dir_.path() / "native").string(),
                (mapped_c() / "Program Files (x86)" / "World of Warcraft" / "_forever_").string(),
            }));
}

// An agent database holding tens of thousands of install paths, many given again in spellings
// that name the same path. Every path is kept once, at its first occurrence.
TEST_F(FindInstallsTest, ManyAgentCandidatesEachKeptOnceInOrder) {
  constexpr int COUNT = 80000;
  const auto install = [](int i) { return "Installs\\" + std::to_string(i); };
  // Only three of the 80000 listed installs exist as game folders; the rest are left out.
  for (int i : {0, 20000, COUNT - 1}) make_game(drive_c() / "Installs" / std::to_string(i));
  make_game(dir_.path() / "native");

  // The last install first, in another spelling; a native path with a doubled separator, which
  // compares equal to its plain spelling later on.
  std::string db = bytes_field(1, "c:/Installs/" + std::to_string(COUNT - 1) + "/") +
                   bytes_field(1, dir_.path().string() + "//native");
  // Every install appears once in the plain spelling. Then every tenth one appears again, from the
  // last down, with a trailing backslash, and the native folder appears again with a trailing
  // slash; all of these repeat paths that are already kept.
  for (int i = 0; i < COUNT; ++i) db += bytes_field(1, "C:\\" + install(i));
  for (int i = COUNT - 1; i >= 0; i -= 10) db += bytes_field(2, "C:\\" + install(i) + "\\");
  db += bytes_field(3, (dir_.path() / "native").string() + "/");
  ASSERT_LT(db.size(), 4u * 1024 * 1024);
  put_file(product_db(), db);

  // Order of first occurrence: the last install from its first spelling, the native folder in its
  // doubled-separator spelling as given, then 0 and 20000 from the plain run.
  EXPECT_EQ(find_wow_installs(search_),
            (std::vector<std::string>{
                (mapped_c() / "Installs" / std::to_string(COUNT - 1)).string(),
                dir_.path().string() + "//native",
                (mapped_c() / "Installs" / "0").string(),
                (mapped_c() / "Installs" / "20000").string(),
            }));
}

// path_field is 12 bytes: key, length and ten characters. With the padding's key byte and its
// 4-byte length, a total of 4194304 leaves 4194287 bytes of padding. Exactly 4 MiB is read; one
// byte more and the whole file is ignored, so the path is lost too. The 0xFF padding is not text
// and adds nothing.
TEST_F(FindInstallsTest, ProductDbSizeLimit) {
  make_game(drive_c() / "Big" / "WoW");
  const std::string path_field = bytes_field(1, "C:\\Big\\WoW");
  const auto with_total = [&](std::size_t total) {
    // A padding field of the right length; its length prefix is 4 bytes at these sizes.
    const std::size_t padding = total - path_field.size() - 1 - 4;
    std::string db = path_field + bytes_field(2, std::string(padding, '\xFF'));
    EXPECT_EQ(db.size(), total);
    return db;
  };
  put_file(product_db(), with_total(4194304));
  EXPECT_EQ(find_wow_installs(search_),
            (std::vector<std::string>{(mapped_c() / "Big" / "WoW").string()}));
  put_file(product_db(), with_total(4194305));
  EXPECT_TRUE(find_wow_installs(search_).empty());
}

TEST_F(FindInstallsTest, ProgramDataIsHonouredAsGiven) {
  make_game(drive_c() / "Somewhere" / "WoW");
  const fs::path agent = dir_.path() / "pd" / "Battle.net" / "Agent" / "product.db";
  put_file(agent, bytes_field(1, "C:\\Somewhere\\WoW"));

  search_.program_data = (dir_.path() / "pd").string();
  // A native ProgramData folder is used as it is; below, a Windows spelling is mapped through the
  // prefix like any install path.
  EXPECT_EQ(find_wow_installs(search_).size(), 1u);

  make_dirs(drive_c() / "Data");
  fs::rename(dir_.path() / "pd", drive_c() / "Data" / "pd");
  search_.program_data = "C:\\Data\\pd";
  EXPECT_EQ(find_wow_installs(search_).size(), 1u);

  // No database is there, and Somewhere\WoW is not a usual place, so nothing is found.
  search_.program_data = "C:\\Elsewhere";
  EXPECT_TRUE(find_wow_installs(search_).empty());
}

TEST_F(FindInstallsTest, NoPrefixNoWindowsPlaces) {
  // C:\World of Warcraft is one of the usual places and is found without any database; without a
  // prefix, that drive can't be reached.
  make_game(drive_c() / "World of Warcraft");
  EXPECT_EQ(find_wow_installs(search_).size(), 1u);
  search_.wine_prefix.reset();
  EXPECT_TRUE(find_wow_installs(search_).empty());
}

// Puts the variables back so that later tests in the same process see the real environment.
class SavedEnvironment {
 public:
  // Unset variables are recorded as nullopt, so the destructor can tell unset from empty.
  SavedEnvironment() {
    for (const char* name : NAMES) {
      const char* value = std::getenv(name);
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Restores by index, which relies on saved_ lining up with NAMES; variables that were unset are
  // removed rather than set to empty text.
  ~SavedEnvironment() {
    for (std::size_t i = 0; i < std::size(NAMES); ++i) {
      if (saved_[i]) {
        ::setenv(NAMES[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(NAMES[i]);
      }
    }
  }

 private:
  static constexpr const char* NAMES[] = {"ProgramData", "WINEPREFIX", "HOME"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(SearchFromEnvironmentTest, ReadsTheVariables) {
  // Declared first, so the variables come back when the test ends, even after a failed
  // expectation.
  SavedEnvironment restore;
  ::setenv("ProgramData", "D:\\PD", 1);
  ::setenv("WINEPREFIX", "/w/prefix", 1);
  ::setenv("HOME", "/home/someone", 1);
  InstallSearch search = search_from_environment();
  EXPECT_EQ(search.program_data, "D:\\PD");
  EXPECT_EQ(search.wine_prefix, fs::path("/w/prefix"));

  ::unsetenv("ProgramData");
  ::unsetenv("WINEPREFIX");
  // With WINEPREFIX unset, the prefix falls back to .wine under HOME; ProgramData stays none,
  // because its default is applied by the search.
  search = search_from_environment();
  EXPECT_EQ(search.program_data, std::nullopt);
  EXPECT_EQ(search.wine_prefix, fs::path("/home/someone/.wine"));
}

}  // namespace
}  // namespace quorvane::wow
