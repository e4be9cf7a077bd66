/*
 * Tests the checks from checks.h against the catalog's "zelvik" row, whose folder the expected
 * texts show as "Zelvik". The entry and listing tables change a known-good value and expect the
 * exact error text. Several cases break two fields at once, so they also fix which check runs
 * first. The .toc test writes each case's file into a fresh temporary directory.
 */
#include "addons/checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace quorvane::addons {
namespace {

using Parts = std::optional<std::vector<std::string>>;

// Dereferences the lookup directly, so these tests need a "zelvik" row in the catalog.
const CatalogAddon& zelvik() {
  return *find_catalog_addon("zelvik");
}

bool allowed(std::string_view url) {
  return url.starts_with("https://downloads.example.org/");
}

// An entry that passes every check. Each case below starts from a fresh copy of it.
ManifestEntry good_entry() {
  return {.id = "zelvik",
          .version = "1.2",
          .url = "https://downloads.example.org/zelvik.zip",
          .sha256 = std::string(64, 'a'),
          .size = 1000,
          .folders = {"Zelvik"},
          .files = std::nullopt};
}

// An empty text stands for success, so a case with "" expects the entry to pass.
std::string entry_error(const ManifestEntry& entry) {
  auto checked = validate_entry(zelvik(), entry, allowed);
  return checked ? "" : checked.error();
}

// The passing cases pin the edges: an upper-case digest, both size bounds, and a version with
// surrounding spaces and a "v". Each two-field case expects the earlier check's text: id before
// address, address before size, size before digest, digest before version, and version before
// folders.
TEST(Checks, EntryPassesOrNamesItsFirstFault) {
  struct Case {
    void (*change)(ManifestEntry&);
    std::string error;
  };
  const Case cases[] = {
      {[](ManifestEntry&) {}, ""},
      {[](ManifestEntry& e) { e.sha256 = std::string(32, 'A') + std::string(32, '0'); }, ""},
      {[](ManifestEntry& e) { e.size = 209'715'200; }, ""},
      {[](ManifestEntry& e) { e.size = 1; }, ""},
      {[](ManifestEntry& e) { e.version = " v1.2.0 "; }, ""},
      {[](ManifestEntry& e) {
         // The id differs from "zelvik" only in case and still fails, ahead of the bad address.
         e.id = "Zelvik";
         e.url = "http://x";
       },
       "zelvik: entry is for Zelvik"},
      {[](ManifestEntry& e) {
         e.url = "http://x";
         e.size = 0;
       },
       "zelvik: download address not allowed: http://x"},
      {[](ManifestEntry& e) {
         e.size = 0;
         e.sha256 = "";
       },
       "zelvik: size 0 out of range"},
      {[](ManifestEntry& e) { e.size = 209'715'201; }, "zelvik: size 209715201 out of range"},
      {[](ManifestEntry& e) {
         e.sha256 = std::string(63, 'a');
         e.version = "";
       },
       "zelvik: bad sha256"},
      {[](ManifestEntry& e) { e.sha256 = std::string(63, 'a') + "g"; }, "zelvik: bad sha256"},
      {[](ManifestEntry& e) { e.sha256 = " " + std::string(63, 'a'); }, "zelvik: bad sha256"},
      {[](ManifestEntry& e) {
         e.version = "  ";
         e.folders = {};
       },
       R"(zelvik: bad version "  ")"},
      {[](ManifestEntry& e) { e.version = "v0.0"; }, R"(zelvik: bad version "v0.0")"},
      {[](ManifestEntry& e) { e.version = "18446744073709551616"; },
       R"(zelvik: bad version "18446744073709551616")"},
      {[](ManifestEntry& e) { e.version = "x\"\n"; }, R"(zelvik: bad version "x\"\n")"},
      {[](ManifestEntry& e) { e.folders = {}; }, "zelvik: folders must be [Zelvik], not []"},
      {[](ManifestEntry& e) {
         e.folders = {"Zelvik", "Other"};
       },
       R"(zelvik: folders must be [Zelvik], not ["Zelvik", "Other"])"},
      {[](ManifestEntry& e) { e.folders = {"zelvik"}; },
       R"(zelvik: folders must be [Zelvik], not ["zelvik"])"},
  };
  for (const Case& c : cases) {
    ManifestEntry entry = good_entry();
    c.change(entry);
    EXPECT_EQ(entry_error(entry), c.error);
  }
}

// Only an exact ".." part is refused. A colon anywhere, a backslash, a NUL byte or a leading "/"
// refuses the whole text.
TEST(Checks, SafePathsSplitIntoPlainNames) {
  struct Case {
    std::string text;
    Parts parts;
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {"Zelvik/a.lua", V{"Zelvik", "a.lua"}},
      {"Zelvik//./a.lua", V{"Zelvik", "a.lua"}},
      {"./Zelvik/", V{"Zelvik"}},
      {"Zelvik/...", V{"Zelvik", "..."}},
      {"Zelvik/..a", V{"Zelvik", "..a"}},
      {"Zel vik/ä.lua", V{"Zel vik", "ä.lua"}},
      {"Zelvik/../x", std::nullopt},
      {"..", std::nullopt},
      {"/Zelvik/a", std::nullopt},
      {"Zelvik\\a", std::nullopt},
      {"C:Zelvik", std::nullopt},
      {"Zelvik/a:b", std::nullopt},
      {std::string("Zelvik/a\0b", 10), std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {"//", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_safe_path(c.text), c.parts) << c.text;
}

TEST(Checks, ListedPathsJoinTheirParts) {
  // Empty and "." parts vanish from the joined path.
  EXPECT_EQ(listed_path("/g/AddOns", "Zelvik//./sub/a.lua"), "/g/AddOns/Zelvik/sub/a.lua");
}

// The default digest is 64 lower-case 'b's, which is valid for a file list. The default size is 1
// byte.
ListedFile listed(std::string path, std::uint64_t size = 1) {
  return {std::move(path), std::string(64, 'b'), size};
}

// Points to note: "Zelvik/" is outside the folder because it leaves one part, and "sub//a"
// followed by "sub/./a" is a repeat. Exactly 1 GiB passes, while one more byte fails with a total
// of 1073741825. The maximum 64-bit size plus 5 saturates and is reported as the maximum.
TEST(Checks, ListingPassesOrNamesItsFirstFault) {
  struct Case {
    std::vector<ListedFile> files;
    std::string error;
  };
  const std::string upper = std::string(63, 'b') + "B";
  const Case cases[] = {
      {{listed("Zelvik/Zelvik.toc"), listed("Zelvik/sub/a.lua")}, ""},
      {{}, "file list: 0 files"},
      {{listed("Zelvik/../x"), listed("Zelvik")}, R"(file list: unsafe path "Zelvik/../x")"},
      {{listed("Zelvik")}, R"(file list: "Zelvik" is outside Zelvik)"},
      {{listed("Zelvik/")}, R"(file list: "Zelvik/" is outside Zelvik)"},
      {{listed("Other/a")}, R"(file list: "Other/a" is outside Zelvik)"},
      {{{"Zelvik/a", upper, 1}}, R"(file list: bad or repeated entry "Zelvik/a")"},
      {{{"Zelvik/a", "", 1}}, R"(file list: bad or repeated entry "Zelvik/a")"},
      {{listed("Zelvik/sub//a"), listed("Zelvik/sub/./a")},
       R"(file list: bad or repeated entry "Zelvik/sub/./a")"},
      {{listed("Zelvik/a", 1'073'741'824)}, ""},
      {{listed("Zelvik/a", 1'073'741'824), listed("Zelvik/b")}, "file list: 1073741825 bytes"},
      {{listed("Zelvik/a", 18446744073709551615u), listed("Zelvik/b", 5)},
       "file list: 18446744073709551615 bytes"},
  };
  for (const Case& c : cases) {
    auto checked = validate_listing(Listing{c.files}, "Zelvik");
    EXPECT_EQ(checked ? "" : checked.error(), c.error);
  }
}

TEST(Checks, ListingHoldsAtMostTwentyThousandFiles) {
  Listing listing;
  // Exactly 20000 files is the inclusive limit, so this list passes and the next file makes it
  // fail.
  for (int i = 0; i < 20'000; ++i) listing.files.push_back(listed("Zelvik/" + std::to_string(i)));
  EXPECT_TRUE(validate_listing(listing, "Zelvik").has_value());
  listing.files.push_back(listed("Zelvik/last"));
  auto checked = validate_listing(listing, "Zelvik");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "file list: 20001 files");
}

TEST(Checks, TocVersionMustEqualTheManifests) {
  struct Case {
    std::string file;  // under the root; empty for none
    std::string text;
    std::string version;
    std::string error;
  };
  // The cases expect a .toc with a suffix after the folder name, a byte order mark and CRLF line
  // ends to be accepted. They also expect "v1.2.0" to match "1.2".
  const Case cases[] = {
      {"Zelvik/Zelvik.toc", "## Title: Z\n## Version: v1.2.0\n", "1.2", ""},
      {"Zelvik/Zelvik_Vanilla.toc", "\xEF\xBB\xBF## Version: 1.2\r\n", "1.2", ""},
      {"Zelvik/Zelvik.toc", "## Version: 1.3\n", "1.2",
       R"(zelvik: the download's .toc says version "1.3", the manifest 1.2)"},
      {"Zelvik/Zelvik.toc", "## Title: Z\n", "1.2",
       "zelvik: the download's .toc says version (no version line), the manifest 1.2"},
      {"Zelvik/Other.toc", "## Version: 1.2\n", "1.2", "zelvik: the download has no Zelvik*.toc"},
      {"", "", "1.2", "zelvik: the download has no Zelvik*.toc"},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    // An empty file name writes nothing, so the add-on folder does not exist at all.
    if (!c.file.empty()) test::write_text(root.path() / c.file, c.text);
    ManifestEntry entry = good_entry();
    entry.version = c.version;
    auto checked = check_toc_version(zelvik(), entry, root.path());
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.file;
  }
}

}  // namespace
}  // namespace quorvane::addons
