/*
 * Runs `unpack_and_swap` against a temporary game folder that holds an earlier Zelvik and an
 * unrelated Other add-on, with archives built in memory by the zip fixture. The `unpack` helper
 * builds the manifest entry from the archive's own bytes and captures stderr, so each test checks
 * the returned text and also what the job printed. Refusal tests record the whole game tree first
 * and compare it afterwards, so a refused archive must leave every file, the staging folder
 * included, as it was. Looping cases remove `Interface` and reinstall the old version at the start
 * of each round so that no case inherits another's files.
 */
#include "addons/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "addons/zip_fixture.h"
#include "tests/support/test_files.h"
#include "wow/layout.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;
using quorvane::test::read_text;
using quorvane::test::TempDir;
using quorvane::test::write_text;
using test::ZipItem;

// Its version line has to match the version handed to `entry_for`, which defaults to "1.2". The
// version-mismatch test passes "1.3" to make the two disagree. Its 33 bytes count toward the
// unpack limit in the size cases.
const std::string TOC = "## Title: Zelvik\n## Version: 1.2\n";

class ExtractTest : public ::testing::Test {
 protected:
  fs::path addons() const { return wow::addons_dir(game_.path()); }
  fs::path live() const { return addons() / "Zelvik"; }
  // The job's working folder beside the live one. A finished job, whether it succeeded or was
  // refused, must leave none behind.
  fs::path staging() const { return addons() / ".quorvane-install-zelvik"; }

  // `old.lua` is absent from every new archive, so a live tree holding only the archive's files
  // shows that the old folder was replaced rather than merged into. `Other` shows that
  // neighbouring add-ons are left alone.
  void install_old_version() {
    write_text(live() / "Zelvik.toc", "## Version: 1.1\n");
    write_text(live() / "old.lua", "old");
    write_text(addons() / "Other" / "Other.toc", "other");
  }

  // Because the entry is derived from `zip` itself, size and digest always match, and only the
  // archive's contents or `version` can make the job refuse.
  std::expected<void, std::string> unpack(const std::string& zip, const JobOptions& options = {},
                                          const std::string& version = "1.2") {
    ::testing::internal::CaptureStderr();
    auto result = unpack_and_swap(game_.path(), test::zelvik(), test::entry_for(zip, version), zip,
                                  test::allowed, options);
    diagnostics_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  TempDir game_;
  std::string diagnostics_;
};

TEST_F(ExtractTest, ReplacesTheLiveFolderWithExactlyTheArchivesFiles) {
  install_old_version();
  // The modes are a folder of 0700, a file of 0600 and a file with setuid and execute bits. The
  // expected tree shows all of them ignored.
  const std::string zip = test::make_zip({
      {"Zelvik/", "", 040700},
      {"Zelvik/Zelvik.toc", TOC, 0100600},
      {"Zelvik/sub/run.sh", "#!/bin/sh\n", 0104755},
  });
  auto result = unpack(zip);
  ASSERT_TRUE(result.has_value()) << result.error();
  // Folders 0755 and files 0644 under the umask of 022, whatever modes the archive carries.
  EXPECT_EQ(test::tree_of(live()), (std::map<std::string, std::string>{
                                       {"Zelvik.toc", TOC + " 420"},
                                       {"sub", "<folder> 493"},
                                       {"sub/run.sh", "#!/bin/sh\n 420"},
                                   }));
  // The top folder, stored as 040700, must also come out as 0755.
  struct stat info {};
  ASSERT_EQ(::stat(live().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(read_text(addons() / "Other" / "Other.toc"), "other");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(diagnostics_, "");
}

// There is no `install_old_version` here, so `Interface/AddOns` does not exist until the job makes
// it.
TEST_F(ExtractTest, InstallsIntoAGameWithoutAnAddOnFolder) {
  const std::string zip = test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}});
  auto result = unpack(zip);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_text(live() / "Zelvik.toc"), TOC);
  EXPECT_FALSE(fs::exists(staging()));
}

// The game uninstalled or its drive unplugged: an install makes the add-on folder inside the game
// folder, never the game folder or anything above it.
TEST_F(ExtractTest, AGameFolderThatIsGoneIsNeverMadeAgain) {
  // Nothing exists at this path. The job must fail when it opens the game folder, and it must not
  // create "World of Warcraft" on its way there.
  const fs::path gone = game_.path() / "World of Warcraft" / "_forever_";
  const std::string zip = test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}});
  ::testing::internal::CaptureStderr();
  auto result = unpack_and_swap(gone, test::zelvik(), test::entry_for(zip), zip, test::allowed, {});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            wow::addons_dir(gone).string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(game_.path() / "World of Warcraft"));
  EXPECT_EQ(diagnostics, "");
}

// "Zelvik/./a.lua" names the same file as "Zelvik/a.lua" once its parts are checked. The second
// content is shorter, so reading exactly "second" shows the file was replaced whole rather than
// overwritten in place.
TEST_F(ExtractTest, ALaterEntryOfOneNameReplacesTheEarlier) {
  const std::string zip = test::make_zip({
      {"Zelvik/Zelvik.toc", TOC, {}},
      {"Zelvik/a.lua", "first, and longer", {}},
      {"Zelvik/./a.lua", "second", {}},
  });
  ASSERT_TRUE(unpack(zip).has_value());
  EXPECT_EQ(read_text(live() / "a.lua"), "second");
}

// The byte 0x81 on its own is not valid UTF-8. The test expects it read as code page 437 and
// installed under the UTF-8 bytes C3 BC.
TEST_F(ExtractTest, ANameThatIsNotUtf8IsReadAsCodePage437) {
  const std::string zip = test::make_zip({
      {"Zelvik/Zelvik.toc", TOC, {}},
      {"Zelvik/\x81"
       "ber.lua",
       "u",
       {}},
  });
  ASSERT_TRUE(unpack(zip).has_value());
  EXPECT_EQ(read_text(live() / "\xC3\xBC"
                               "ber.lua"),
            "u");
}

// Archivers that store a name in code page 437 repeat it in UTF-8 in a Unicode Path extra field,
// which the zip library reports in place of the stored name. The entry is still named by its
// stored bytes, and every path check looks at those.
TEST_F(ExtractTest, AUnicodePathFieldNeitherNamesNorExcusesAnEntry) {
  const std::string schrift_cp437 = "Zelvik/Schrift\x81.ttf";
  const std::string schrift_utf8 = "Zelvik/Schrift\xC3\xBC.ttf";
  const test::RawZipItem toc{"Zelvik/Zelvik.toc", TOC, ""};
  const auto with_field = [](std::string stored, std::string_view utf8) {
    return test::RawZipItem{stored, "font", test::unicode_path_field(stored, utf8)};
  };
  struct Case {
    std::string what;
    std::vector<test::RawZipItem> items;
    std::string installed;  // the file that holds "font"; empty when refused
    std::string error;
  };
  // In the accepted cases the file lands under the name its stored bytes decode to, whatever the
  // field says. In the refused cases the error quotes the stored name, not the field's.
  const Case cases[] = {
      {"code page 437 with its UTF-8 spelling",
       {toc, with_field(schrift_cp437, schrift_utf8)},
       schrift_utf8,
       ""},
      {"a field that names another file",
       {toc, with_field("Zelvik/a.ttf", "Zelvik/b.ttf")},
       "Zelvik/a.ttf",
       ""},
      {"a field for another stored name",
       {toc, {"Zelvik/a.ttf", "font", test::unicode_path_field("Zelvik/c.ttf", "Zelvik/b.ttf")}},
       "Zelvik/a.ttf",
       ""},
      {"traversal behind a harmless field",
       {toc, with_field("Zelvik/../evil.lua", "Zelvik/evil.lua")},
       "",
       R"(zip: unsafe path "Zelvik/../evil.lua")"},
      {"another top folder behind a field inside",
       {toc, with_field("Other/evil.lua", "Zelvik/evil.lua")},
       "",
       R"(zip: "Other/evil.lua" is outside Zelvik)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh earlier version, so a case that installed cannot affect the
    // next case's before-and-after comparison.
    fs::remove_all(game_.path() / "Interface");
    install_old_version();
    const auto before = test::tree_of(game_.path());
    auto result = unpack(test::make_raw_zip(c.items));
    if (c.installed.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(test::tree_of(game_.path()), before);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(test::tree_of(live()), (std::map<std::string, std::string>{
                                         {"Zelvik.toc", TOC + " 420"},
                                         {fs::path(c.installed).filename().string(), "font 420"}}));
  }
}

// A NUL byte libzip will not write: the archive is built with "#" and patched.
std::string zip_with_nul_in_a_name() {
  // The replacement is three bytes long, like "a#b", so only the middle byte of the stored name
  // changes.
  return test::patched(
      test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}, {"Zelvik/a#b.lua", "x", {}}}), "a#b",
      std::string("a\0b", 3));
}

std::string zip_with_false_sizes() {
  // The entries declare a size of 10 while `big.lua` really holds 5000 bytes. The first pass sums
  // declared sizes, so the 1000-byte limit passes there, and the overrun only shows while
  // streaming.
  return test::with_declared_sizes(test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}},
                                                   {"Zelvik/big.lua", std::string(5000, 'a'), {}}}),
                                   10);
}

// Some cases fail in the second pass, after files were already written into `new/`. The unchanged
// tree shows those partial writes are cleared too.
TEST_F(ExtractTest, HostileArchivesAreRefusedAndChangeNothing) {
  struct Case {
    std::string what;
    std::string zip;
    JobOptions options;
    std::string error;
  };
  const ZipItem toc{"Zelvik/Zelvik.toc", TOC, {}};
  const Case cases[] = {
      {"traversal",
       test::make_zip({toc, {"Zelvik/../evil.lua", "x", {}}}),
       {},
       R"(zip: unsafe path "Zelvik/../evil.lua")"},
      {"backslash",
       test::make_zip({toc, {"Zelvik\\evil.lua", "x", {}}}),
       {},
       R"(zip: unsafe path "Zelvik\\evil.lua")"},
      {"colon",
       test::make_zip({toc, {"Zelvik/C:evil.lua", "x", {}}}),
       {},
       R"(zip: unsafe path "Zelvik/C:evil.lua")"},
      {"absolute",
       test::make_zip({toc, {"/Zelvik/evil.lua", "x", {}}}),
       {},
       R"(zip: unsafe path "/Zelvik/evil.lua")"},
      {"NUL in a name", zip_with_nul_in_a_name(), {}, R"(zip: unsafe path "Zelvik/a\u0000b.lua")"},
      {"another top folder",
       test::make_zip({toc, {"Other/Other.toc", "x", {}}}),
       {},
       R"(zip: "Other/Other.toc" is outside Zelvik)"},
      {"a file in place of the folder",
       test::make_zip({{"Zelvik", "x", {}}, toc}),
       {},
       R"(zip: "Zelvik" is a file, not the folder)"},
      {"link mode",
       test::make_zip({toc, {"Zelvik/link.lua", "/etc/passwd", 0120777}}),
       {},
       R"(zip: "Zelvik/link.lua" is a link)"},
      {"declared size over the limit",
       test::make_zip({toc, {"Zelvik/big.lua", std::string(200, 'a'), {}}}),
       {.max_unpacked_bytes = 200},
       "zip: unpacks to " + std::to_string(200 + TOC.size()) + " bytes"},
      // The zip library ends an entry that runs past its declared size, before the limit on
      // the bytes written would.
      {"real size over the declared",
       zip_with_false_sizes(),
       {.max_unpacked_bytes = 1000},
       "unpack: Zip archive inconsistent"},
      {"too many entries",
       test::make_zip({toc, {"Zelvik/a", "", {}}, {"Zelvik/b", "", {}}, {"Zelvik/c", "", {}}}),
       {.max_entries = 3},
       "zip: 4 entries"},
      {"a file, then a folder of its name",
       test::make_zip({toc, {"Zelvik/x", "", {}}, {"Zelvik/x/", "", {}}}),
       {},
       "unpack: Not a directory (os error 20)"},
      {"a folder, then a file of its name",
       test::make_zip({toc, {"Zelvik/x/", "", {}}, {"Zelvik/x", "", {}}}),
       {},
       "unpack: Is a directory (os error 21)"},
      {"a file inside a file",
       test::make_zip({toc, {"Zelvik/x", "", {}}, {"Zelvik/x/y", "", {}}}),
       {},
       "unpack: Not a directory (os error 20)"},
      {"no .toc",
       test::make_zip({{"Zelvik/a.lua", "", {}}}),
       {},
       "zelvik: the download has no Zelvik*.toc"},
      {"not an archive", "not a zip at all", {}, "zip: Not a zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_.path() / "Interface");
    install_old_version();
    const auto before = test::tree_of(game_.path());
    auto result = unpack(c.zip, c.options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(test::tree_of(game_.path()), before);
    EXPECT_EQ(diagnostics_, "");
  }
}

// The limit equals the declared total exactly, 100 plus 33, so the size check refuses only totals
// above the limit.
TEST_F(ExtractTest, TheExactLimitStillUnpacks) {
  const std::string zip =
      test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}, {"Zelvik/a", std::string(100, 'a'), {}}});
  auto result = unpack(zip, {.max_unpacked_bytes = 100 + TOC.size()});
  ASSERT_TRUE(result.has_value()) << result.error();
}

// Each step edits one field of a correct entry. A size one byte too many is refused by size before
// the digest is looked at.
TEST_F(ExtractTest, TheDownloadMustBeTheEntrysBytes) {
  install_old_version();
  const std::string zip = test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}});
  ManifestEntry entry = test::entry_for(zip);
  const auto before = test::tree_of(game_.path());

  entry.size = zip.size() + 1;
  auto result = unpack_and_swap(game_.path(), test::zelvik(), entry, zip, test::allowed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "zelvik: " + std::to_string(zip.size()) + " bytes, expected " +
                                std::to_string(zip.size() + 1));

  entry = test::entry_for(zip);
  // Surrounding whitespace is not trimmed, so this text fails as a malformed digest ("bad sha256")
  // rather than as a mismatch.
  entry.sha256 = " " + std::string(64, 'A') + "\n";
  result = unpack_and_swap(game_.path(), test::zelvik(), entry, zip, test::allowed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "zelvik: bad sha256");

  entry.sha256 = std::string(64, 'A');
  result = unpack_and_swap(game_.path(), test::zelvik(), entry, zip, test::allowed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "zelvik: sha256 mismatch");

  // The digest's letters may be of either case.
  entry = test::entry_for(zip);
  for (char& c : entry.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The three refusals above must leave the earlier version in place before the final, valid call
  // replaces it.
  EXPECT_EQ(test::tree_of(game_.path()), before);
  EXPECT_TRUE(unpack_and_swap(game_.path(), test::zelvik(), entry, zip, test::allowed).has_value());
}

// The archive's .toc says 1.2 while the manifest says 1.3. The job refuses before swapping, and
// the message quotes the .toc's value and gives the manifest's bare.
TEST_F(ExtractTest, AVersionLineThatDiffersFromTheManifestIsRefused) {
  install_old_version();
  const auto before = test::tree_of(game_.path());
  const std::string zip = test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}});
  auto result = unpack(zip, {}, "1.3");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), R"(zelvik: the download's .toc says version "1.2", the manifest 1.3)");
  EXPECT_EQ(test::tree_of(game_.path()), before);
}

// Lays out a job stopped after moving the live folder aside: the `swapping` marker, a half-written
// `new/` and the earlier version under `old/`. The job must first put `old/` back, printing one
// line about it, and then install normally. `half.lua` and `old.lua` must both be absent from the
// result.
TEST_F(ExtractTest, AJobCutShortBetweenItsRenamesIsRepairedFirst) {
  install_old_version();
  write_text(staging() / "swapping", "");
  write_text(staging() / "new" / "Zelvik" / "half.lua", "half");
  fs::create_directories(staging());
  fs::rename(live(), staging() / "old");
  const std::string zip = test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}});
  auto result = unpack(zip);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(diagnostics_, "addons: put back the earlier Zelvik\n");
  EXPECT_EQ(test::tree_of(live()),
            (std::map<std::string, std::string>{{"Zelvik.toc", TOC + " 420"}}));
  EXPECT_FALSE(fs::exists(staging()));
}

// The fake rename succeeds `renames_left` times and then fails every later call with EIO. The
// post-decrement keeps the count falling below zero, so it never succeeds again.
int renames_left = 0;
int rename_then_fail(int from_dir, const char* from, int to_dir, const char* to) {
  if (renames_left-- <= 0) {
    errno = EIO;
    return -1;
  }
  return ::renameat(from_dir, from, to_dir, to);
}

TEST_F(ExtractTest, AFailedRenameLeavesThePreviousVersionInPlace) {
  const std::string zip = test::make_zip({{"Zelvik/Zelvik.toc", TOC, {}}});
  struct Case {
    int renames;
    std::string error;
    std::string diagnostics;
  };
  // With 0, the first rename, which moves the live folder aside, fails and nothing needs putting
  // back. With 1, the move aside succeeds and moving the new folder in fails, so recovery renames
  // the earlier version back and reports it.
  const Case cases[] = {
      {0, "move Zelvik aside: Input/output error (os error 5)", ""},
      {1, "move the new Zelvik in: Input/output error (os error 5)",
       "addons: put back the earlier Zelvik\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(game_.path() / "Interface");
    install_old_version();
    const auto before = test::tree_of(game_.path());
    renames_left = c.renames;
    // The failing rename is the swap's; the recovery after it renames for real.
    ::testing::internal::CaptureStderr();
    auto result = unpack_and_swap(game_.path(), test::zelvik(), test::entry_for(zip), zip,
                                  test::allowed, {.rename = rename_then_fail});
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(test::tree_of(game_.path()), before);
    EXPECT_EQ(diagnostics, c.diagnostics);
  }
}

}  // namespace
}  // namespace quorvane::addons
