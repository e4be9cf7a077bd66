/*
 * Tests addons_install, addons_update and the background addons_update_loop against a FakeServer.
 * FakeDownloads serves a manifest and published zip archives from that server. The fixture writes
 * settings that name a game folder and a choice, starts the app, and only then points the add-on
 * manager's manifest address and loopback origin at the fake server. Each test checks the
 * user-facing reply, the diagnostic lines captured from stderr, the files under Interface/AddOns,
 * the addons-changed events and how many requests reached the server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "addons/zip_fixture.h"
#include "app/commands.h"
#include "app/test_fixture.h"
#include "base/json.h"
#include "runtime/clock.h"
#include "tests/support/fake_downloads.h"
#include "tests/support/fake_server.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using base::to_json;
using testing::AppFixture;
using testing::read_text;
using testing::write_text;

// Both files carry the version, so after an install reading core.lua shows which release landed.
std::string zelvik_zip(std::string_view version) {
  return addons::test::make_zip(
      {{"Zelvik/Zelvik.toc", "## Version: " + std::string(version) + "\n", std::nullopt},
       {"Zelvik/core.lua", "print('" + std::string(version) + "')\n", std::nullopt}});
}

class AddonInstall : public AppFixture {
 protected:
  fs::path game() const { return dir_.path() / "game"; }
  fs::path addons_dir() const { return game() / "Interface" / "AddOns"; }

  // A game folder in the settings with the given choice, the manager pointed at the fake host.
  void start_with(std::string_view addons_json = R"(["quorvane","zelvik","quorvane-search"])") {
    // The game path must exist on disk: a path that is not there is refused as a game folder, as
    // the test of a gone folder shows.
    std::filesystem::create_directories(game() / "WTF" / "Account");
    write_text(settings_file(), R"({"wowPath":")" + game().string() + R"(","addons":)" +
                                    std::string(addons_json) + "}");
    start();
    app_->addons->manifest_address = downloads_.manifest_url();
    app_->addons->hosts.loopback_origin = server_.base_url();
  }
  void publish_zelvik(std::string_view version) {
    downloads_.publish({"zelvik", std::string(version), zelvik_zip(version), {"Zelvik"}, {}});
  }
  // Writes only the toc. The installed version is read from its Version line, so this fakes an
  // installed release without an archive.
  void install_live(std::string_view toc) {
    write_text(addons_dir() / "Zelvik" / "Zelvik.toc", toc);
  }
  // Counts manifest requests alone, so a test can tell a cached manifest from a fresh fetch.
  std::size_t manifest_fetches() const {
    return downloads_.requests_to(test::FakeDownloads::MANIFEST_PATH).size();
  }
  const base::Value& status_of(const Reply& r, std::size_t row) { return r.value.as_list()[row]; }

  struct Called {
    Reply reply;
    std::string err;
  };
  // Failure details go to stderr while the reply holds only the user's message, so both are kept
  // for the checks.
  Called call_capturing(std::string_view name, std::string_view args) {
    ::testing::internal::CaptureStderr();
    Reply r = call(name, args);
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }

  test::FakeServer server_;
  test::FakeDownloads downloads_{server_};
};

// An unknown id, and "Zelvik" in the wrong case, are refused before the game folder is even
// checked. A folder that is not a game folder yields a connection message for an install, with the
// real reason on stderr, and a different message for an update.
TEST_F(AddonInstall, RefusalsComeBeforeAnyRequest) {
  start();
  EXPECT_EQ(to_json(call("addons_install", R"({"id":"tallowmark"})").value),
            "\"Quorvane can't install that add-on yet.\"");
  EXPECT_EQ(to_json(call("addons_install", R"({"id":"Zelvik"})").value),
            "\"Quorvane can't install that add-on yet.\"");
  EXPECT_EQ(to_json(call("addons_install", R"({"id":"zelvik"})").value),
            "\"Choose your World of Warcraft folder in Quorvane first.\"");
  EXPECT_EQ(to_json(call("addons_update", "{}").value),
            "\"Choose your World of Warcraft folder in Quorvane first.\"");
  ASSERT_TRUE(call("update_settings",
                   R"({"patch":{"wowPath":")" + (dir_.path() / "plain").string() + R"("}})")
                  .ok);
  const Called c = call_capturing("addons_install", R"({"id":"zelvik"})");
  EXPECT_EQ(to_json(c.reply.value),
            "\"Couldn't install Zelvik right now. Check your internet connection and try again.\"");
  EXPECT_EQ(c.err, "addons: " + (dir_.path() / "plain").string() + " isn't a game folder\n");
  EXPECT_EQ(to_json(call("addons_update", "{}").value),
            "\"Choose your game folder and try again.\"");
  // No refusal sends a single request.
  EXPECT_TRUE(server_.requests().empty());
}

// The choice starts as ["quorvane"]. Installing zelvik joins it to the choice, and row 1 of the
// status list answered is zelvik.
TEST_F(AddonInstall, AnInstallJoinsTheChoiceRefreshesAndAnswersTheList) {
  start_with(R"(["quorvane"])");
  publish_zelvik("1.2");
  const Called c = call_capturing("addons_install", R"({"id":"zelvik"})");
  ASSERT_TRUE(c.reply.ok) << to_json(c.reply.value) << c.err;
  EXPECT_EQ(to_json(status_of(c.reply, 1)),
            R"({"updateFailed":false,"id":"zelvik","name":"Zelvik","available":true,)"
            R"("installed":true,"version":"1.2"})");
  EXPECT_EQ(read_text(addons_dir() / "Zelvik" / "core.lua"), "print('1.2')\n");
  EXPECT_EQ(app_->state->settings.snapshot().addons,
            (std::vector<std::string>{"quorvane", "zelvik"}));
  EXPECT_EQ(events("addons-changed").size(), 1u);
  // The archive file appearing is taken as proof that the refresh after the install ran.
  EXPECT_TRUE(fs::exists(data() / "archive" / "sightings-sent.json"));  // the refresh ran
}

// The manifest lists only quorvane, so zelvik is "not in the manifest". That manifest is not kept,
// so the retry fetches it again, making two fetches.
TEST_F(AddonInstall, AFailedInstallForgetsTheManifestAndSaysWhy) {
  start_with();
  downloads_.publish({"quorvane", "1.0", "zip", {"WowQuorvane"}, {}});
  const Called c = call_capturing("addons_install", R"({"id":"zelvik"})");
  EXPECT_EQ(to_json(c.reply.value),
            "\"Couldn't install Zelvik right now. Check your internet connection and try again.\"");
  EXPECT_EQ(c.err, "addons: install zelvik: zelvik: not in the manifest\n");
  EXPECT_TRUE(events("addons-changed").empty());
  // Nothing was kept of that manifest: the next attempt asks again.
  publish_zelvik("1.2");
  ASSERT_TRUE(call("addons_install", R"({"id":"zelvik"})").ok);
  EXPECT_EQ(manifest_fetches(), 2u);
}

// The line carries the archive's entry name quoted as the check wrote it, and is still one line.
TEST_F(AddonInstall, AnUnsafeEntryIsReportedAsTheCheckWroteIt) {
  start_with();
  downloads_.publish(
      {"zelvik",
       "1.2",
       addons::test::make_zip({{"Zelvik/Zelvik.toc", "## Version: 1.2\n", std::nullopt},
                               {"Zelvik\\evil\n.lua", "x", std::nullopt}}),
       {"Zelvik"},
       {}});
  const Called c = call_capturing("addons_install", R"({"id":"zelvik"})");
  EXPECT_FALSE(c.reply.ok);
  // The entry name is quoted with its backslash doubled and its newline written as \n, so the
  // diagnostic stays on one line. No Zelvik folder is left behind.
  EXPECT_EQ(c.err, "addons: install zelvik: zip: unsafe path \"Zelvik\\\\evil\\n.lua\"\n");
  EXPECT_FALSE(fs::exists(addons_dir() / "Zelvik"));
}

TEST_F(AddonInstall, AnUpdateRunBringsInstalledAddOnsUpToDateAndSkipsMissingOnes) {
  start_with();
  publish_zelvik("1.2");
  install_live("## Version: 1.1\n");
  // quorvane is not installed, so the run clears this failure mark.
  app_->addons->update_failures.set(game(), "quorvane", true);  // not installed: cleared
  const Called c = call_capturing("addons_update", "{}");
  ASSERT_TRUE(c.reply.ok) << to_json(c.reply.value) << c.err;
  EXPECT_EQ(to_json(*status_of(c.reply, 1).get("version")), "\"1.2\"");
  EXPECT_FALSE(app_->addons->update_failures.failed(game(), "quorvane"));
  EXPECT_EQ(events("addons-changed").size(), 1u);

  // Current now: a second run fetches nothing new and installs nothing.
  const std::size_t requests = server_.requests().size();
  ASSERT_TRUE(call("addons_update", "{}").ok);
  EXPECT_EQ(server_.requests().size(), requests);  // the manifest is cached
}

// Each installed choice (zelvik in row 1, quorvane-search in row 2) is marked failed and gets its
// own stderr line. quorvane in row 0 is not installed and stays unmarked, and the reply itself is
// still ok.
TEST_F(AddonInstall, AnUnreachableManifestMarksEveryInstalledChoiceFailed) {
  start_with();
  install_live("## Version: 1.1\n");
  write_text(addons_dir() / "QuorvaneSearch" / "QuorvaneSearch.toc", "## Version: 3\n");
  downloads_.shape(std::string(test::FakeDownloads::MANIFEST_PATH), {.status = 503});
  const Called c = call_capturing("addons_update", "{}");
  ASSERT_TRUE(c.reply.ok) << to_json(c.reply.value);
  EXPECT_EQ(to_json(*status_of(c.reply, 1).get("updateFailed")), "true");
  EXPECT_EQ(to_json(*status_of(c.reply, 2).get("updateFailed")), "true");
  EXPECT_EQ(to_json(*status_of(c.reply, 0).get("updateFailed")), "false");  // not installed
  EXPECT_NE(c.err.find("addons: update zelvik: manifest: 503"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("addons: update quorvane-search: manifest: 503"), std::string::npos);
}

TEST_F(AddonInstall, AnUpdateOfNoAddOnsStillRecoversRefreshesAndAnnounces) {
  start_with();
  publish_zelvik("1.2");
  install_live("## Version: 1.1\n");
  // An exchange cut short: the live folder moved aside and never put back.
  const fs::path staging = addons_dir() / ".quorvane-install-zelvik";
  fs::create_directories(staging);
  fs::rename(addons_dir() / "Zelvik", staging / "old");
  ASSERT_TRUE(call("addons_update", R"({"ids":[]})").ok);
  EXPECT_EQ(read_text(addons_dir() / "Zelvik" / "Zelvik.toc"), "## Version: 1.1\n");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(events("addons-changed").size(), 1u);
  EXPECT_EQ(manifest_fetches(), 0u);

  // Ids that are not chosen are not updated either.
  ASSERT_TRUE(call("addons_choose", R"({"ids":["quorvane"]})").ok);
  // After the choice shrinks to ["quorvane"], asking to update zelvik leaves 1.1 in place.
  ASSERT_TRUE(call("addons_update", R"({"ids":["zelvik"]})").ok);
  EXPECT_EQ(read_text(addons_dir() / "Zelvik" / "Zelvik.toc"), "## Version: 1.1\n");
}

// With no Version line the installed release is unknown, so each run reinstalls. The toc is
// rewritten before each of the two runs.
TEST_F(AddonInstall, AnAddOnWithoutAVersionLineIsReinstalledByEveryRun) {
  start_with();
  publish_zelvik("1.2");
  for (int run = 0; run < 2; ++run) {
    install_live("## Title: Zelvik\n");
    ASSERT_TRUE(call("addons_update", R"({"ids":["zelvik"]})").ok);
    EXPECT_EQ(read_text(addons_dir() / "Zelvik" / "Zelvik.toc"), "## Version: 1.2\n") << run;
  }
}

// The game uninstalled or its drive unplugged after it was chosen: the name alone no longer makes
// it a game folder to install into, and nothing of its path is made again.
TEST_F(AddonInstall, AGameFolderThatIsGoneIsRefusedAndNeverMadeAgain) {
  start();
  app_->addons->manifest_address = downloads_.manifest_url();
  app_->addons->hosts.loopback_origin = server_.base_url();
  publish_zelvik("1.2");
  // The chosen path is made and then its whole parent removed. Install and update are refused,
  // nothing of the path is recreated and no request is sent.
  const fs::path gone = dir_.path() / "World of Warcraft" / "_forever_";
  fs::create_directories(gone);
  ASSERT_TRUE(call("update_settings", R"({"patch":{"wowPath":")" + gone.string() + R"("}})").ok);
  fs::remove_all(dir_.path() / "World of Warcraft");

  const Called c = call_capturing("addons_install", R"({"id":"zelvik"})");
  EXPECT_EQ(to_json(c.reply.value),
            "\"Couldn't install Zelvik right now. Check your internet connection and try again.\"");
  EXPECT_EQ(c.err, "addons: " + gone.string() + " isn't a game folder\n");
  EXPECT_EQ(to_json(call("addons_update", "{}").value),
            "\"Choose your game folder and try again.\"");
  EXPECT_FALSE(fs::exists(dir_.path() / "World of Warcraft"));
  EXPECT_TRUE(events("addons-changed").empty());
  EXPECT_TRUE(server_.requests().empty());

  // A game folder of that name that is there, though the game has not run in it yet, takes it.
  fs::create_directories(gone);
  ASSERT_TRUE(call("addons_install", R"({"id":"zelvik"})").ok);
  EXPECT_EQ(read_text(gone / "Interface" / "AddOns" / "Zelvik" / "core.lua"), "print('1.2')\n");
}

// The background update loop on a manual clock: a pass runs as soon as it starts, the next when
// its twelve-hour sleep ends.
class AddonUpdateLoop : public AddonInstall {
 protected:
  // The app is rebuilt on a ManualClock with background work off, so the only loop running is the
  // update loop spawned here. Shell lines are appended under a mutex that guards lines_.
  void start_loop(const fs::path& game) {
    write_text(settings_file(), R"({"wowPath":")" + game.string() + R"(","addons":["zelvik"]})");
    shell_ = std::make_unique<platform::HeadlessShell>(
        [this](std::string line) {
          std::lock_guard lock(lines_mutex_);
          lines_.push_back(std::move(line));
        },
        std::vector<std::string>{"main"});
    runtime_ = std::make_unique<runtime::Runtime>(clock_);
    app_ = std::make_unique<App>(*shell_, *runtime_, AppPaths{data(), settings_file()});
    setup_app(*app_, {.background = false});
    app_->addons->manifest_address = downloads_.manifest_url();
    app_->addons->hosts.loopback_origin = server_.base_url();
    runtime_->spawn(addons_update_loop(*app_));
  }

  // Polls for up to 2000 × 5 ms = 10 s.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // With the manual clock, the loop's twelve-hour sleep ends only when the test advances it.
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
};

TEST_F(AddonUpdateLoop, APassOverAGameFolderThatIsGoneDoesNothing) {
  const fs::path gone = dir_.path() / "World of Warcraft" / "_forever_";
  publish_zelvik("1.2");
  start_loop(gone);
  // One sleeper means the first pass has finished and the loop is asleep.
  ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
  EXPECT_TRUE(events("addons-changed").empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "World of Warcraft"));

  // Back again, with an older Zelvik in it: the next pass updates it.
  write_text(gone / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc", "## Version: 1.1\n");
  // Advancing twelve hours wakes the loop. The wait ends once an update has been announced and the
  // loop sleeps again.
  clock_->advance(std::chrono::hours(12));
  ASSERT_TRUE(
      eventually([&] { return events("addons-changed").size() == 1 && clock_->sleepers() == 1; }));
  EXPECT_EQ(read_text(gone / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc"),
            "## Version: 1.2\n");
}

}  // namespace
}  // namespace quorvane::app
