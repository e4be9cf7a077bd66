/*
 * Tests write_changed_files_task against a live Zelvik add-on in a temporary game folder. The
 * fixture lays out a live version 1.1 that includes an unlisted stale.lua. In the listing, the
 * .toc and two new files come from downloads, while same.lua and sub/also.lua must be read from
 * the live folder. run captures standard error, so each test can check what the job's recoveries
 * reported.
 */
#include "addons/staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "addons/zip_fixture.h"
#include "base/crypto.h"
#include "tests/support/test_files.h"
#include "wow/layout.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;
using quorvane::test::read_text;
using quorvane::test::TempDir;
using quorvane::test::write_text;

const std::string NEW_TOC = "## Version: 1.2\n";

// The digest and size are taken from `content`, so only exactly these bytes pass the job's check.
ListedFile listed(std::string path, const std::string& content) {
  return {std::move(path), base::sha256_hex(content), content.size()};
}

class ChangedFilesTest : public ::testing::Test {
 protected:
  fs::path live() const { return wow::addons_dir(game_.path()) / "Zelvik"; }
  fs::path staging() const { return wow::addons_dir(game_.path()) / ".quorvane-install-zelvik"; }

  void SetUp() override {
    write_text(live() / "Zelvik.toc", "## Version: 1.1\n");
    write_text(live() / "same.lua", "same");
    write_text(live() / "sub" / "also.lua", "also");
    write_text(live() / "stale.lua", "stale");
    // also.lua is listed with a doubled separator and a "." part, yet it must end up at
    // sub/also.lua. a.lua and b.lua share one digest and therefore one download.
    listing_.files = {
        listed("Zelvik/Zelvik.toc", NEW_TOC),     listed("Zelvik/same.lua", "same"),
        listed("Zelvik//sub/./also.lua", "also"), listed("Zelvik/new/a.lua", "shared"),
        listed("Zelvik/new/b.lua", "shared"),
    };
    // Only the new .toc and "shared" are downloaded. Every other listed file has to come from the
    // live folder.
    downloaded_ = {{base::sha256_hex(NEW_TOC), NEW_TOC}, {base::sha256_hex("shared"), "shared"}};
  }

  std::expected<void, std::string> run() {
    ::testing::internal::CaptureStderr();
    auto result = write_changed_files_task(game_.path(), test::zelvik(), test::entry_for("zip"),
                                           listing_, downloaded_);
    diagnostics_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  TempDir game_;
  Listing listing_;
  std::map<std::string, std::string> downloaded_;
  std::string diagnostics_;
};

TEST_F(ChangedFilesTest, TheNewFolderHoldsExactlyTheListedFiles) {
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  // stale.lua is not listed, so it is gone: the swapped-in folder is built only from the listing.
  EXPECT_EQ(test::tree_of(live()), (std::map<std::string, std::string>{
                                       {"Zelvik.toc", NEW_TOC + " 420"},
                                       {"same.lua", "same 420"},
                                       {"sub", "<folder> 493"},
                                       {"sub/also.lua", "also 420"},
                                       {"new", "<folder> 493"},
                                       {"new/a.lua", "shared 420"},
                                       {"new/b.lua", "shared 420"},
                                   }));
  // The closing recovery removes the staging folder after a success as well.
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(diagnostics_, "");
}

TEST_F(ChangedFilesTest, ALiveFileThatIsNotTheListedOneStopsTheJob) {
  struct Case {
    std::string what;
    void (*change)(const fs::path& live);
    std::string error;
  };
  // The 1 MiB case is far past the listed four bytes. The read stops one byte past the listed size
  // and reports "not the listed file" instead of reading the whole file.
  const Case cases[] = {
      {"changed since it was compared",
       [](const fs::path& live) { write_text(live / "same.lua", "sam3"); },
       "Zelvik/same.lua: not the listed file"},
      {"longer than listed",
       [](const fs::path& live) { write_text(live / "same.lua", std::string(1 << 20, 's')); },
       "Zelvik/same.lua: not the listed file"},
      {"gone", [](const fs::path& live) { fs::remove(live / "same.lua"); },
       "Zelvik/same.lua: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh fixture: the Interface tree is removed and SetUp rebuilds it.
    fs::remove_all(game_.path() / "Interface");
    SetUp();
    c.change(live());
    // The whole game tree is recorded before the run, to show that a failed job leaves no trace,
    // staging folder included.
    const auto before = test::tree_of(game_.path());
    auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(test::tree_of(game_.path()), before);
  }
}

TEST_F(ChangedFilesTest, ALiveFifoIsNotReadAndDoesNotHoldTheJob) {
  fs::remove(live() / "same.lua");
  ASSERT_TRUE(quorvane::test::make_fifo(live() / "same.lua"));
  std::expected<void, std::string> result;
  // The job must fail within ten seconds rather than wait on the FIFO.
  ASSERT_TRUE(quorvane::test::returns_within(std::chrono::seconds(10), {live() / "same.lua"},
                                             [&] { result = run(); }));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Zelvik/same.lua: ")) << result.error();
  // The recovery after the failure still removes the staging folder.
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ChangedFilesTest, ADownloadThatIsNotTheListedContentStopsTheJob) {
  // The download for "shared" no longer matches its digest. a.lua is the first listed file that
  // uses it, so a.lua is named in the error.
  downloaded_[base::sha256_hex("shared")] = "sharex";
  const auto before = test::tree_of(game_.path());
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Zelvik/new/a.lua: not the listed file");
  EXPECT_EQ(test::tree_of(game_.path()), before);
}

TEST_F(ChangedFilesTest, AFileAndAFolderOfOneNameFailAsStaging) {
  // c.lua needs a.lua to be a folder, while a.lua is also listed as a file, so the staged tree's
  // write fails with ENOTDIR.
  listing_.files.push_back(listed("Zelvik/new/a.lua/c.lua", "shared"));
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "stage: Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(staging()));
  // The live folder still has its unlisted stale.lua, which shows no swap took place.
  EXPECT_EQ(read_text(live() / "stale.lua"), "stale");
}

}  // namespace
}  // namespace quorvane::addons
