/*
 * Tests install_addon and plan_changed_downloads against a fake download server that publishes
 * Zelvik 1.2 as a zip and, optionally, a file list. Each fixture test builds a game folder in a
 * temporary directory, plants live add-on files, runs one install while capturing stderr, and
 * checks the diagnostic line, which paths were requested and the final folder contents. Because
 * the four-file version gives copy-a.lua and copy-b.lua one content, fetch counts show that equal
 * contents are fetched once.
 */
#include "addons/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "addons/download.h"
#include "addons/manifest_reader.h"
#include "addons/zip_fixture.h"
#include "base/crypto.h"
#include "tests/support/fake_downloads.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_files.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;
using File = std::pair<std::string, std::string>;  // path under AddOns, content

// Each record carries the sha256 hex and byte length of the content, so the list agrees exactly
// with the zip built from the same files.
std::string listing_json(const std::vector<File>& files) {
  std::string json = R"({"files":[)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) json += ",";
    json += R"({"path":")" + files[i].first + R"(","sha256":")" +
            base::sha256_hex(files[i].second) + R"(","size":)" +
            std::to_string(files[i].second.size()) + "}";
  }
  return json + "]}";
}

std::string zip_of(const std::vector<File>& files) {
  std::vector<addons::test::ZipItem> items;
  for (const auto& [path, content] : files) items.push_back({path, content, std::nullopt});
  return addons::test::make_zip(items);
}

class InstallTest : public ::testing::Test {
 protected:
  // A game folder the game has not run in yet: no add-on folder.
  void SetUp() override { fs::create_directories(game_); }
  // This folder does not exist until put_live or an install creates it, which is how the tests
  // stage a missing add-on.
  fs::path addons() const { return game_ / "Interface" / "AddOns"; }

  // Publishes version 1.2 of Zelvik with these files, with or without a file list.
  ManifestEntry publish(const std::vector<File>& files, bool with_list) {
    downloads_.publish({"zelvik",
                        "1.2",
                        zip_of(files),
                        {"Zelvik"},
                        with_list ? std::optional(listing_json(files)) : std::nullopt});
    // Reading the entry back from the published manifest gives it the server's own addresses,
    // sizes and file list reference.
    auto manifest = read_manifest(downloads_.manifest_text());
    EXPECT_TRUE(manifest) << (manifest ? "" : manifest.error());
    return *find_manifest_entry(*manifest, "zelvik");
  }
  void put_live(const std::vector<File>& files) {
    for (const auto& [path, content] : files) quorvane::test::write_text(addons() / path, content);
  }
  // The add-on folder as path -> content.
  std::map<std::string, std::string> live() const {
    std::map<std::string, std::string> found;
    // Keys are paths relative to AddOns, such as Zelvik/core.lua, so the result compares directly
    // with v12_.
    for (const auto& e : fs::recursive_directory_iterator(addons() / "Zelvik")) {
      if (e.is_regular_file()) {
        found[fs::relative(e.path(), addons()).string()] = quorvane::test::read_text(e.path());
      }
    }
    return found;
  }
  struct Run {
    std::expected<void, std::string> result;
    std::string err;
  };
  // stderr is captured because the diagnostic lines are part of what the tests assert.
  Run install(const ManifestEntry& entry) {
    ::testing::internal::CaptureStderr();
    auto result = install_addon(client_, entry, *find_catalog_addon("zelvik"), game_);
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }
  std::size_t file_fetches() const {
    std::size_t n = 0;
    // Only single-content fetches count, which install_changed_files resolves under /addons/files/
    // beside the list's folder.
    for (const auto& r : server_.requests()) n += r.path.starts_with("/addons/files/");
    return n;
  }

  quorvane::test::TempDir dir_;
  fs::path game_ = dir_.path() / "game";
  quorvane::test::FakeServer server_;
  quorvane::test::FakeDownloads downloads_{server_};
  AddonsClient client_{
      DownloadHosts{"quorvane.app", "bucket.example", "blob.example", server_.base_url()}};
  // copy-a and copy-b share one content and so one digest.
  const std::vector<File> v12_ = {{"Zelvik/Zelvik.toc", "## Version: 1.2\n"},
                                  {"Zelvik/core.lua", "print('new')\n"},
                                  {"Zelvik/copy-a.lua", "same\n"},
                                  {"Zelvik/copy-b.lua", "same\n"}};
};

// With no Zelvik folder the small update is skipped: nothing is logged and the published file list
// is never requested.
TEST_F(InstallTest, AMissingAddOnComesFromTheZipWithoutTheSmallUpdate) {
  const ManifestEntry entry = publish(v12_, true);
  const Run run = install(entry);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(live(), (std::map<std::string, std::string>(v12_.begin(), v12_.end())));
  EXPECT_TRUE(downloads_.requests_to("/addons/lists/zelvik-1.2.json").empty());
}

// The .toc differs, copy-a holds 'old', copy-b is missing and core.lua matches; copy-a and copy-b
// share one listed digest, so two contents are fetched and the zip is not. stale.lua is not listed
// and must be gone afterwards.
TEST_F(InstallTest, OnlyChangedContentsAreFetchedEachOnce) {
  const ManifestEntry entry = publish(v12_, true);
  // Serves every listed content under its digest, so whichever ones differ can be fetched.
  for (const auto& [path, content] : v12_) downloads_.add_file(content);
  put_live({{"Zelvik/Zelvik.toc", "## Version: 1.1\n"},
            {"Zelvik/core.lua", "print('new')\n"},
            {"Zelvik/copy-a.lua", "old\n"},
            {"Zelvik/stale.lua", "gone after the update\n"}});
  const Run run = install(entry);
  ASSERT_TRUE(run.result) << run.result.error();
  // The .toc and the shared content of the two copies; core.lua is taken from the live folder.
  EXPECT_EQ(run.err, "addons: zelvik 1.2: 2 changed files downloaded\n");
  EXPECT_EQ(file_fetches(), 2u);
  EXPECT_TRUE(downloads_.requests_to("/addons/packages/zelvik-1.2.zip").empty());
  EXPECT_EQ(live(), (std::map<std::string, std::string>(v12_.begin(), v12_.end())));
}

// All live files match the list, so the plan is empty, nothing is fetched and the folder still
// ends as v12_.
TEST_F(InstallTest, AnUnchangedFolderIsRebuiltFromItsOwnFiles) {
  const ManifestEntry entry = publish(v12_, true);
  put_live(v12_);
  const Run run = install(entry);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.err, "addons: zelvik 1.2: 0 changed files downloaded\n");
  EXPECT_EQ(file_fetches(), 0u);
  EXPECT_EQ(live(), (std::map<std::string, std::string>(v12_.begin(), v12_.end())));
}

TEST_F(InstallTest, EveryFailureOfTheSmallUpdateFallsBackToTheZip) {
  struct Case {
    std::string name;
    std::function<void(ManifestEntry&)> spoil;
    std::string reason;
  };
  // For the size case, the differing .toc (16 bytes), core.lua 'x' against a 13-byte listing and
  // the missing copies sharing one 5-byte content total 34, not below 27; with no add_file call,
  // the content case gets a 404 on its first fetch.
  const std::vector<Case> cases = {
      {"file list digest", [](ManifestEntry& e) { e.files->sha256 = std::string(64, '0'); },
       "file list: sha256 mismatch"},
      {"changed content not served", [](ManifestEntry&) {}, "download: 404"},
      {"changed bytes as large as the zip", [](ManifestEntry& e) { e.size = 27; },
       "bytes changed: the zip is smaller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the same two stale files, since the previous case's install
    // replaced the folder.
    fs::remove_all(addons());
    put_live({{"Zelvik/Zelvik.toc", "## Version: 1.1\n"}, {"Zelvik/core.lua", "x"}});
    ManifestEntry entry = publish(v12_, true);
    // Spoiled after publishing, so only the entry the install sees differs from what the server
    // holds.
    c.spoil(entry);
    const Run run = install(entry);
    EXPECT_NE(run.err.find("addons: zelvik: changed files only: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; downloading the zip\n"), std::string::npos) << run.err;
    if (c.name == "changed bytes as large as the zip") {
      // The zip is then the wrong size too: its own error is the answer.
      ASSERT_FALSE(run.result);
      EXPECT_TRUE(run.result.error().starts_with("zelvik: ")) << run.result.error();
      continue;
    }
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(live(), (std::map<std::string, std::string>(v12_.begin(), v12_.end())));
  }
}

// The spoiled list digest forces the fallback and the zip answers 503: the error carries the id
// prefix, the old .toc stays, and no .quorvane-install-zelvik folder is left under AddOns.
TEST_F(InstallTest, AZipThatCannotBeFetchedIsTheAnswerAndTheFolderStays) {
  ManifestEntry entry = publish(v12_, true);
  entry.files->sha256 = std::string(64, '0');
  downloads_.shape("/addons/packages/zelvik-1.2.zip", {.status = 503});
  put_live({{"Zelvik/Zelvik.toc", "## Version: 1.1\n"}});
  const Run run = install(entry);
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("zelvik: download: 503")) << run.result.error();
  EXPECT_EQ(live(),
            (std::map<std::string, std::string>{{"Zelvik/Zelvik.toc", "## Version: 1.1\n"}}));
  EXPECT_FALSE(fs::exists(addons() / ".quorvane-install-zelvik"));
}

TEST(ChangedDownloads, OnePerContentAndOnlyWhenSmallerThanTheZip) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  struct Case {
    std::vector<ChangedFile> changed;
    std::uint64_t zip;
    std::optional<std::map<std::string, std::uint64_t>> plan;
  };
  // Traced: nothing changed plans nothing (0 < 10); b,a,b collapses to a:4,b:3, and 7 < 8 passes;
  // the same pair against 7 fails as equal; UINT64_MAX plus 5 saturates and fails; against
  // PACKAGE_CAP + 10 the bound is PACKAGE_CAP, so 1 passes and PACKAGE_CAP itself fails.
  const Case cases[] = {
      {{}, 10, std::map<std::string, std::uint64_t>{}},
      {{{b, 3}, {a, 4}, {b, 3}}, 8, std::map<std::string, std::uint64_t>{{a, 4}, {b, 3}}},
      {{{b, 3}, {a, 4}}, 7, std::nullopt},                    // equal to the zip
      {{{a, UINT64_MAX}, {b, 5}}, UINT64_MAX, std::nullopt},  // stops at the top, never wraps
      {{{a, 1}}, PACKAGE_CAP + 10, std::map<std::string, std::uint64_t>{{a, 1}}},
      {{{a, PACKAGE_CAP}}, PACKAGE_CAP + 10, std::nullopt},
  };
  for (const Case& c : cases) {
    auto plan = plan_changed_downloads(c.changed, c.zip);
    if (c.plan) {
      ASSERT_TRUE(plan) << plan.error();
      EXPECT_EQ(*plan, *c.plan);
    } else {
      ASSERT_FALSE(plan);
      EXPECT_TRUE(plan.error().ends_with(" bytes changed: the zip is smaller")) << plan.error();
    }
  }
  // The message prints the saturated total rather than a wrapped sum.
  EXPECT_EQ(plan_changed_downloads({{a, UINT64_MAX}, {b, 5}}, 3).error(),
            "18446744073709551615 bytes changed: the zip is smaller");
}

}  // namespace
}  // namespace quorvane::addons
