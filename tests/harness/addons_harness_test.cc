// The add-on manager through the real harness against a fake download host in this process: zip
// and changed-files installs, the fall-backs to the zip, the feedback files after installs and
// updates, and installs killed at many moments, swap included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "addons/zip_fixture.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/value.h"
#include "harness_process.h"
#include "harness_run.h"
#include "tests/support/fake_downloads.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::test::FakeDownloads;
using quorvane::test::HarnessProcess;
using quorvane::test::read_text;
using quorvane::test::write_text;

// An add-on version as its files: path under the AddOns folder -> content.
using Files = std::map<std::string, std::string>;

std::string zip_of(const Files& files) {
  std::vector<quorvane::addons::test::ZipItem> items;
  for (const auto& [path, content] : files) items.push_back({path, content, std::nullopt});
  return quorvane::addons::test::make_zip(items);
}

std::string listing_of(const Files& files) {
  quorvane::base::List listed;
  for (const auto& [path, content] : files) {
    listed.emplace_back(quorvane::base::Map{{"path", path},
                                            {"sha256", quorvane::base::sha256_hex(content)},
                                            {"size", static_cast<std::uint64_t>(content.size())}});
  }
  return quorvane::base::to_json(quorvane::base::Map{{"files", std::move(listed)}});
}

std::string toc(std::string_view version) {
  return "## Title: Test\n## Version: " + std::string(version) + "\n";
}

// Bytes that do not compress, so a package's zip is about as large as its files.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string status_row(std::string_view id, std::string_view name, bool available,
                       std::optional<std::string_view> version) {
  return R"({"updateFailed":false,"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","available":)" + (available ? "true" : "false") + R"(,"installed":)" +
         (version ? "true" : "false") + R"(,"version":)" +
         (version ? "\"" + std::string(*version) + "\"" : "null") + "}";
}

// What one harness said over a run of calls.
using Session = quorvane::test::HarnessRun;

constexpr std::string_view CHANGED = R"({"event":"addons-changed","payload":null})";

class AddonsHarness : public ::testing::Test {
 protected:
  fs::path config() const { return root_ / "config"; }
  fs::path data() const { return root_ / "data"; }
  fs::path game() const { return root_ / "game"; }
  fs::path addons_dir() const { return game() / "Interface" / "AddOns"; }

  void SetUp() override {
    fs::create_directories(game() / "WTF" / "Account");
    settings(R"(["quorvane","zelvik","quorvane-search"])");
  }

  void settings(std::string_view addons_json) {
    write_text(config() / "settings.json",
               R"({"wowPath":")" + game().string() + R"(","addons":)" + std::string(addons_json) +
                   R"(,"shareSightings":true,"sightingsChoiceSeen":true})");
  }

  // Writes `files` as the live add-on files.
  void install_live(const Files& files) {
    for (const auto& [path, content] : files) write_text(addons_dir() / path, content);
  }

  // The regular files under the AddOns folder's `folder`, by their path below AddOns; anything
  // else but a folder shows as "<not a file>".
  Files live(std::string_view folder) const {
    Files found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(addons_dir() / folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto type = it->symlink_status().type();
      if (type == fs::file_type::directory) continue;
      found[fs::relative(it->path(), addons_dir()).string()] =
          type == fs::file_type::regular ? read_text(it->path()) : "<not a file>";
    }
    return found;
  }

  // The names in the AddOns folder.
  std::set<std::string> addons_entries() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(addons_dir(), ec)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::map<std::string, std::string> env() const {
    return {{"QUORVANE_ADDONS_URL", downloads_.manifest_url()}};
  }

  // One harness over the calls (command, arguments), each answered before the next is sent.
  Session run(const std::vector<std::pair<std::string, std::string>>& calls) {
    Session session;
    HarnessProcess harness(config(), data(), root_ / "err.txt", env(), {"--no-background"});
    if (!harness.started()) return session;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string id = std::to_string(i + 1);
      harness.send(R"({"id":)" + id + R"(,"cmd":")" + calls[i].first + R"(","args":)" +
                   calls[i].second + "}");
      if (!harness.line_starting("{\"id\":" + id + ",", 60s, &session.lines)) break;
    }
    harness.close_input();
    while (auto line = harness.next_line(30s)) session.lines.push_back(*line);
    session.exit_code = harness.wait_exit();
    session.err = read_text(root_ / "err.txt");
    return session;
  }

  std::size_t requests_to(const std::string& url) const {
    return downloads_.requests_to(url.substr(server_.base_url().size())).size();
  }

  quorvane::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  quorvane::test::FakeServer server_;
  FakeDownloads downloads_{server_};
};

Files zelvik(std::string_view version) {
  return {{"Zelvik/Zelvik.toc", toc(version)},
          {"Zelvik/core.lua", "Zelvik = { v = '" + std::string(version) + "' }\n"},
          {"Zelvik/locale/deDE.lua", "-- " + std::string(version) + "\nL = {}\n"},
          {"Zelvik/media/icon.blp", noise(3000, 7)}};
}

TEST_F(AddonsHarness, AZipInstallAnswersTheStatusListAndLeavesExactlyThePackage) {
  settings(R"(["quorvane"])");
  // An older copy with a file the package no longer has, and a neighbour that is not ours.
  install_live({{"Zelvik/Zelvik.toc", toc("1.1")}, {"Zelvik/gone.lua", "old\n"}});
  write_text(addons_dir() / "Other" / "Other.toc", toc("9"));
  const Files package = zelvik("1.2");
  const std::string zip_url =
      downloads_.publish({"zelvik", "1.2", zip_of(package), {"Zelvik"}, {}});

  const Session s = run({{"addons_install", R"({"id":"zelvik"})"}});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  const std::string statuses =
      "[" + status_row("quorvane", "Quorvane Collector", true, std::nullopt) + "," +
      status_row("zelvik", "Zelvik", true, "1.2") + "," +
      status_row("quorvane-search", "Quorvane Search", true, std::nullopt) + "," +
      status_row("tallowmark", "Tallowmark", false, std::nullopt) + "]";
  EXPECT_EQ(s.reply(1), R"({"id":1,"ok":)" + statuses + "}") << s.err;
  EXPECT_TRUE(s.has(CHANGED));
  EXPECT_EQ(live("Zelvik"), package);
  EXPECT_EQ(addons_entries(), (std::set<std::string>{"Other", "Zelvik"}));
  EXPECT_EQ(read_text(addons_dir() / "Other" / "Other.toc"), toc("9"));
  EXPECT_EQ(s.err.find("changed files only"), std::string::npos) << s.err;
  EXPECT_EQ(requests_to(zip_url), 1u);
  // The install joined the choice.
  const auto saved = quorvane::base::parse_json(read_text(config() / "settings.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(quorvane::base::to_json(*saved->get("addons")), R"(["quorvane","zelvik"])");
}

// The game folder chosen, then removed (the game uninstalled, a drive unplugged): an install is
// refused and makes nothing of its path again, and so is an update.
TEST_F(AddonsHarness, AGameFolderThatIsGoneIsNotMadeAgain) {
  const fs::path gone = root_ / "World of Warcraft" / "_forever_";
  fs::create_directories(gone);
  downloads_.publish({"zelvik", "1.2", zip_of(zelvik("1.2")), {"Zelvik"}, {}});
  Session s = run({{"update_settings", R"({"patch":{"wowPath":")" + gone.string() + R"("}})"}});
  ASSERT_TRUE(s.reply(1).starts_with(R"({"id":1,"ok":)")) << s.reply(1) << s.err;
  fs::remove_all(root_ / "World of Warcraft");

  s = run({{"addons_install", R"({"id":"zelvik"})"}, {"addons_update", "{}"}});
  EXPECT_EQ(s.reply(1),
            R"({"id":1,"err":"Couldn't install Zelvik right now. Check your internet connection )"
            R"(and try again."})");
  EXPECT_EQ(s.reply(2), R"({"id":2,"err":"Choose your game folder and try again."})");
  EXPECT_EQ(s.err, "addons: " + gone.string() + " isn't a game folder\n");
  EXPECT_FALSE(s.has(CHANGED));
  EXPECT_FALSE(fs::exists(root_ / "World of Warcraft"));
  EXPECT_TRUE(server_.requests().empty());
}

// A name stored in code page 437 with its UTF-8 spelling in a Unicode Path extra field, as
// archivers write it: installed and updated under the stored name read as code page 437.
TEST_F(AddonsHarness, AnEntryWithAUnicodePathFieldInstallsAndUpdates) {
  const auto package = [](std::string_view version) {
    const std::string stored = "Zelvik/Schrift\x81.ttf";
    return quorvane::addons::test::make_raw_zip(
        {{"Zelvik/Zelvik.toc", toc(version), ""},
         {stored, "font " + std::string(version),
          quorvane::addons::test::unicode_path_field(stored, "Zelvik/Schrift\xC3\xBC.ttf")}});
  };
  downloads_.publish({"zelvik", "1.2", package("1.2"), {"Zelvik"}, {}});
  Session s = run({{"addons_install", R"({"id":"zelvik"})"}});
  ASSERT_TRUE(s.reply(1).starts_with(R"({"id":1,"ok":[)")) << s.reply(1) << s.err;
  EXPECT_EQ(live("Zelvik"),
            (Files{{"Zelvik/Zelvik.toc", toc("1.2")}, {"Zelvik/Schrift\xC3\xBC.ttf", "font 1.2"}}));

  downloads_.publish({"zelvik", "1.3", package("1.3"), {"Zelvik"}, {}});
  s = run({{"addons_update", "{}"}});
  ASSERT_TRUE(s.reply(1).starts_with(R"({"id":1,"ok":[)")) << s.reply(1) << s.err;
  EXPECT_NE(s.reply(1).find(R"("updateFailed":false,"id":"zelvik")"), std::string::npos);
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(live("Zelvik"),
            (Files{{"Zelvik/Zelvik.toc", toc("1.3")}, {"Zelvik/Schrift\xC3\xBC.ttf", "font 1.3"}}));
}

// 1.1 as installed, and 1.2 whose file list keeps three files, changes two, adds two of which
// one shares its content with a changed one, and drops one. The zip is mostly a large media file
// that does not change, so the changed files are far less than the zip; a large text file that
// compresses well makes the files together larger than the zip.
struct SmallUpdate {
  Files old_files = {{"Zelvik/Zelvik.toc", toc("1.1")},
                     {"Zelvik/core.lua", "core\n"},
                     {"Zelvik/data/a.lua", "a = 1\n"},
                     {"Zelvik/media/big.blp", noise(200'000, 1)},
                     {"Zelvik/media/text.lua", std::string(100'000, 'x')},
                     {"Zelvik/dropped.lua", "dropped\n"}};
  Files new_files = {{"Zelvik/Zelvik.toc", toc("1.2")},
                     {"Zelvik/core.lua", "core\n"},
                     {"Zelvik/data/a.lua", "shared = 2\n"},
                     {"Zelvik/data/b.lua", "shared = 2\n"},
                     {"Zelvik/new/c.lua", "c = 3\n"},
                     {"Zelvik/media/big.blp", noise(200'000, 1)},
                     {"Zelvik/media/text.lua", std::string(100'000, 'x')}};
  std::string zip = zip_of(new_files);
  std::string listing = listing_of(new_files);
};

TEST_F(AddonsHarness, AChangedFilesInstallFetchesEachChangedContentOnceAndLeavesTheList) {
  const SmallUpdate update;
  install_live(update.old_files);
  const std::string zip_url =
      downloads_.publish({"zelvik", "1.2", update.zip, {"Zelvik"}, update.listing});
  std::vector<std::string> file_urls;
  for (const std::string_view path : {"Zelvik/Zelvik.toc", "Zelvik/data/a.lua", "Zelvik/new/c.lua",
                                      "Zelvik/core.lua", "Zelvik/media/big.blp"}) {
    file_urls.push_back(downloads_.add_file(update.new_files.at(std::string(path))));
  }

  const Session s = run({{"addons_install", R"({"id":"zelvik"})"}});
  ASSERT_TRUE(s.reply(1).starts_with(R"({"id":1,"ok":[)")) << s.reply(1) << s.err;
  EXPECT_EQ(live("Zelvik"), update.new_files);
  EXPECT_EQ(addons_entries(), (std::set<std::string>{"Zelvik"}));
  EXPECT_EQ(s.err, "addons: zelvik 1.2: 3 changed files downloaded\n");
  // The three changed contents once each; neither the unchanged ones nor the zip.
  EXPECT_EQ(requests_to(file_urls[0]), 1u);
  EXPECT_EQ(requests_to(file_urls[1]), 1u);
  EXPECT_EQ(requests_to(file_urls[2]), 1u);
  EXPECT_EQ(requests_to(file_urls[3]), 0u);
  EXPECT_EQ(requests_to(file_urls[4]), 0u);
  EXPECT_EQ(requests_to(zip_url), 0u);
}

TEST_F(AddonsHarness, EachFailureOfTheSmallUpdateFallsBackToTheZipAndSaysSo) {
  const SmallUpdate update;
  const std::string toc_digest =
      quorvane::base::sha256_hex(update.new_files.at("Zelvik/Zelvik.toc"));
  const std::string list_path = "/addons/lists/zelvik-1.2.json";
  struct Case {
    std::string name;
    std::function<void(FakeDownloads&)> spoil;
    std::string error;
  };
  std::string wrong_list = update.listing;
  wrong_list.back() = ' ';
  std::string wrong_toc = update.new_files.at("Zelvik/Zelvik.toc");
  wrong_toc[0] = '-';
  const std::vector<Case> cases = {
      {"the list is not the one the manifest names",
       [&](FakeDownloads& d) { d.serve(list_path, wrong_list); }, "file list: sha256 mismatch"},
      {"a changed file is not served",
       [&](FakeDownloads& d) { d.shape("/addons/files/" + toc_digest, {.status = 404}); },
       "download: 404 Not Found"},
      {"a changed file is not its digest's content",
       [&](FakeDownloads& d) { d.serve("/addons/files/" + toc_digest, wrong_toc); },
       toc_digest + ": sha256 mismatch"},
      {"the changes are no smaller than the zip",
       [&](FakeDownloads&) { fs::remove_all(addons_dir() / "Zelvik" / "media"); },
       std::to_string(300'000 + update.new_files.at("Zelvik/Zelvik.toc").size() + 11 + 6) +
           " bytes changed: the zip is smaller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(addons_dir());
    install_live(update.old_files);
    server_.clear_log();
    const std::string zip_url =
        downloads_.publish({"zelvik", "1.2", update.zip, {"Zelvik"}, update.listing});
    for (const auto& [path, content] : update.new_files) downloads_.add_file(content);
    downloads_.shape("/addons/files/" + toc_digest, {});
    c.spoil(downloads_);

    const Session s = run({{"addons_install", R"({"id":"zelvik"})"}});
    EXPECT_TRUE(s.reply(1).starts_with(R"({"id":1,"ok":[)")) << s.reply(1) << s.err;
    EXPECT_EQ(s.err, "addons: zelvik: changed files only: " + c.error + "; downloading the zip\n");
    EXPECT_EQ(live("Zelvik"), update.new_files);
    EXPECT_EQ(addons_entries(), (std::set<std::string>{"Zelvik"}));
    EXPECT_EQ(requests_to(zip_url), 1u);
  }
}

TEST_F(AddonsHarness, TheFeedbackFilesAreBackAfterAnInstallAndAnUpdate) {
  settings(R"(["quorvane","quorvane-search"])");
  const auto package = [](std::string_view folder, std::string_view version) {
    return Files{{std::string(folder) + "/" + std::string(folder) + ".toc", toc(version)},
                 {std::string(folder) + "/main.lua", "-- " + std::string(version) + "\n"}};
  };
  const auto publish = [&](std::string_view version) {
    downloads_.publish({"quorvane",
                        std::string(version),
                        zip_of(package("WowQuorvane", version)),
                        {"WowQuorvane"},
                        {}});
    downloads_.publish({"quorvane-search",
                        std::string(version),
                        zip_of(package("QuorvaneSearch", version)),
                        {"QuorvaneSearch"},
                        {}});
  };
  const fs::path collector_sync = addons_dir() / "WowQuorvane" / "Sync.lua";
  const fs::path search_sync = addons_dir() / "QuorvaneSearch" / "Sync.lua";

  publish("1.0");
  Session s = run({{"addons_install", R"({"id":"quorvane"})"},
                   {"addons_install", R"({"id":"quorvane-search"})"}});
  ASSERT_TRUE(s.reply(2).starts_with(R"({"id":2,"ok":[)")) << s.reply(2) << s.err;
  EXPECT_TRUE(read_text(collector_sync).starts_with("-- Written by the Quorvane app")) << s.err;
  EXPECT_TRUE(read_text(search_sync).starts_with("-- Written by the Quorvane app")) << s.err;

  // The update swaps both folders for ones without a feedback file; the refresh puts them back.
  publish("1.1");
  s = run({{"addons_update", "{}"}});
  ASSERT_TRUE(s.reply(1).starts_with(R"({"id":1,"ok":[)")) << s.reply(1) << s.err;
  EXPECT_EQ(read_text(addons_dir() / "WowQuorvane" / "main.lua"), "-- 1.1\n");
  EXPECT_EQ(read_text(addons_dir() / "QuorvaneSearch" / "main.lua"), "-- 1.1\n");
  EXPECT_TRUE(read_text(collector_sync).starts_with("-- Written by the Quorvane app")) << s.err;
  EXPECT_TRUE(read_text(search_sync).starts_with("-- Written by the Quorvane app")) << s.err;
  EXPECT_TRUE(s.has(CHANGED));
}

// A package of `count` Lua files in twenty folders. Every file of one version differs from the
// other version's, and each version has a file of its own, so a folder mixing the two shows.
Files many_files(const std::string& version, int count) {
  Files files{{"Zelvik/Zelvik.toc", toc(version)}, {"Zelvik/only-" + version + ".lua", version}};
  for (int i = 0; i < count; ++i) {
    files["Zelvik/part" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".lua"] =
        "-- " + version + "\n" +
        std::string(1000 + (i * 37) % 1000, static_cast<char>('a' + i % 26));
  }
  return files;
}

// What a kill left behind for the recovery, in the terms of the staging folder.
std::string left_behind(const fs::path& addons) {
  const fs::path staging = addons / ".quorvane-install-zelvik";
  const auto there = [](const fs::path& p) { return fs::exists(fs::symlink_status(p)); };
  if (!there(staging)) return "no staging folder";
  std::string what = "staging:";
  if (there(staging / "new")) what += " new";
  if (there(staging / "swapping")) what += " marker";
  if (there(staging / "old")) what += " old";
  if (!there(addons / "Zelvik")) what += ", live folder absent";
  return what;
}

TEST_F(AddonsHarness, AnInstallKilledAtAnyMomentLeavesTheOldOrTheNewFolderAfterTheNextUpdateRun) {
  settings("[]");
  std::map<std::string, Files> versions;
  std::map<std::string, std::string> zips;
  for (const std::string version : {"1.0", "2.0"}) {
    versions[version] = many_files(version, 800);
    zips[version] = zip_of(versions[version]);
  }
  install_live(versions.at("1.0"));
  std::string current = "1.0";
  const auto other = [&] { return std::string(current == "1.0" ? "2.0" : "1.0"); };
  const fs::path staging = addons_dir() / ".quorvane-install-zelvik";

  // A harness installing the version that is not live, once it has asked for the zip: from there
  // on the install is download, unpacking and the swap.
  const auto start_install = [&] {
    server_.clear_log();
    const std::string zip_url =
        downloads_.publish({"zelvik", other(), zips.at(other()), {"Zelvik"}, {}});
    auto harness = std::make_unique<HarnessProcess>(config(), data(), root_ / "err.txt", env(),
                                                    std::vector<std::string>{"--no-background"});
    harness->send(R"({"id":1,"cmd":"addons_install","args":{"id":"zelvik"}})");
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (requests_to(zip_url) == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(100us);
    }
    return harness;
  };

  // One install left alone, to learn how long that part takes.
  auto whole = start_install();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(whole->line_starting(R"({"id":1,"ok":)", 60s));
  const auto span = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(whole->wait_exit(), 0);
  current = other();
  ASSERT_EQ(live("Zelvik"), versions.at(current));

  // Kills spread evenly over that span, then kills aimed at the swap: as soon as its marker, or
  // the live folder moved aside, is seen (a few microseconds later each time).
  struct Kill {
    std::chrono::nanoseconds after{0};
    std::optional<fs::path> seen{};
  };
  std::vector<Kill> kills;
  constexpr int SPREAD = 20;
  for (int i = 0; i < SPREAD; ++i) kills.push_back({span * i / (SPREAD - 1)});
  for (int i = 0; i < 6; ++i) kills.push_back({i * 40us, staging / "swapping"});
  for (int i = 0; i < 4; ++i) kills.push_back({i * 40us, staging / "old"});

  std::map<std::string, int> states;
  for (const Kill& kill : kills) {
    auto harness = start_install();
    const auto from = std::chrono::steady_clock::now();
    if (kill.seen) {
      while (!fs::exists(fs::symlink_status(*kill.seen)) &&
             std::chrono::steady_clock::now() - from < 2 * span + 1s) {
      }
    }
    std::this_thread::sleep_for(kill.after);
    harness->kill_now();
    const std::string state = left_behind(addons_dir());
    ++states[state];

    const Session next = run({{"addons_update", R"({"ids":[]})"}});
    SCOPED_TRACE(state);
    ASSERT_TRUE(next.reply(1).starts_with(R"({"id":1,"ok":[)")) << next.reply(1) << next.err;
    const Files now = live("Zelvik");
    ASSERT_TRUE(now == versions.at("1.0") || now == versions.at("2.0")) << now.size() << " files";
    current = now == versions.at("1.0") ? "1.0" : "2.0";
    EXPECT_EQ(addons_entries(), (std::set<std::string>{"Zelvik"}));
    if (state.ends_with("live folder absent")) {
      EXPECT_NE(next.err.find("addons: put back the earlier Zelvik\n"), std::string::npos);
    }
  }
  // The sweep reached into the install, not only before and after it.
  EXPECT_GT(kills.size(), static_cast<std::size_t>(states["no staging folder"]));
  std::cout << "install after its zip request: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms\n";
  for (const auto& [state, count] : states) {
    std::cout << "killed with " << state << ": " << count << "\n";
  }
}

}  // namespace
