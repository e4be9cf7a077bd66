// The demo of `tools/run.sh --demo` through the real harness: the demo game written by
// tools/demo/make_demo.sh under a Wine prefix of its own, and the runnable fake site in its demo
// mode as a child process. Onboarding's calls find the game, list its accounts and characters,
// sign in with the demo BattleTag (the test plays the browser), and install and update add-ons
// from the site's packages; the background loops then meet only routes the site answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "addons/versions.h"
#include "base/json.h"
#include "base/value.h"
#include "harness_process.h"
#include "net/http_client.h"
#include "tests/support/fake_browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::base::Value;
using quorvane::test::HarnessProcess;
using quorvane::test::read_text;
using quorvane::test::run_program;

constexpr std::string_view DEMO_BATTLETAG = "Wayfarer#2417";

// `quorvane-fake-site --demo` as a child process, its standard output on a pipe.
class DemoSite {
 public:
  DemoSite() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = QUORVANE_FAKE_SITE;
    std::string flag = "--demo";
    char* argv[] = {program.data(), flag.data(), nullptr};
    if (::posix_spawn(&pid_, QUORVANE_FAKE_SITE, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
    // The first line names the address the system gave it.
    constexpr std::string_view PREFIX = "fake site on ";
    if (auto first = next_line(10s); first && first->starts_with(PREFIX)) {
      url_ = first->substr(PREFIX.size());
    }
  }
  ~DemoSite() {
    stop();
    if (stdout_ >= 0) ::close(stdout_);
  }

  const std::string& url() const { return url_; }

  // Ends it as run.sh does (SIGTERM); its exit code.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every line it printed, up to its end (call after stop()).
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    while (auto line = next_line(2s)) lines.push_back(*line);
    return lines;
  }

 private:
  std::optional<std::string> next_line(std::chrono::milliseconds wait) {
    return quorvane::test::read_line(stdout_, buffer_, wait);
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string url_;
  std::string buffer_;
};

class DemoHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program({"bash", QUORVANE_SOURCE_DIR "/tools/demo/make_demo.sh",
                           prefix().string(), QUORVANE_GEN_COLLECTOR_SV}),
              0);
  }

  fs::path prefix() const { return root_ / "wine"; }
  // Where discovery finds the game: drive C: of the prefix, through Wine's dosdevices link.
  fs::path game() const {
    return prefix() / "dosdevices" / "c:" / "Program Files (x86)" / "World of Warcraft" /
           "_forever_";
  }
  fs::path addons_dir() const { return game() / "Interface" / "AddOns"; }

  // The environment run.sh gives the program; `site` empty: every address a closed port.
  std::map<std::string, std::string> env(const std::string& site) const {
    std::map<std::string, std::string> vars = {
        {"WINEPREFIX", prefix().string()},
        {"ProgramData", "C:\\ProgramData"},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
    };
    if (!site.empty()) {
      vars["QUORVANE_SITE_URL"] = site;
      vars["QUORVANE_ADDONS_URL"] = site + "/addons/manifest.json";
      vars["QUORVANE_UPDATE_URL"] = site + "/api/app/update";
      vars["ZELVIK_SITE_URL"] = site;
    }
    return vars;
  }

  std::unique_ptr<HarnessProcess> start(const std::string& site, bool background = false) {
    std::vector<std::string> args;
    if (!background) args.push_back("--no-background");
    return std::make_unique<HarnessProcess>(root_ / "config" / "com.zelvik.desktop",
                                            root_ / "data" / "com.zelvik.desktop",
                                            root_ / "err.txt", env(site), args);
  }

  // Sends one call and answers its `ok` value; a failure when the reply is an error or missing.
  Value call(HarnessProcess& harness, std::string_view cmd, std::string_view args) {
    const std::string id = std::to_string(++last_id_);
    harness.send(R"({"id":)" + id + R"(,"cmd":")" + std::string(cmd) + R"(","args":)" +
                 std::string(args) + "}");
    const auto line = harness.line_starting(R"({"id":)" + id + ",", 60s);
    if (!line) {
      ADD_FAILURE() << cmd << ": no reply; " << read_text(root_ / "err.txt");
      return {};
    }
    auto reply = quorvane::base::parse_json(*line);
    const Value* ok = reply ? reply->get("ok") : nullptr;
    if (ok == nullptr) {
      ADD_FAILURE() << cmd << ": " << *line << "; " << read_text(root_ / "err.txt");
      return {};
    }
    return *ok;
  }

  // What onboarding does first: detect, inspect the first folder found, keep the folder.
  Value onboard_folder(HarnessProcess& harness) {
    const Value found = call(harness, "wow_detect", "{}");
    EXPECT_TRUE(found.is_list() && !found.as_list().empty()) << quorvane::base::to_json(found);
    if (!found.is_list() || found.as_list().empty()) return {};
    const Value inspected =
        call(harness, "wow_inspect",
             quorvane::base::to_json(Value(quorvane::base::Map{{"path", found.as_list()[0]}})));
    const quorvane::base::String* path = inspected.get_string("path");
    EXPECT_NE(path, nullptr);
    if (path == nullptr) return inspected;
    call(harness, "update_settings",
         quorvane::base::to_json(Value(
             quorvane::base::Map{{"patch", Value(quorvane::base::Map{{"wowPath", *path}})}})));
    return inspected;
  }

  // id -> installed version ("" when installed without one), for the installed add-ons.
  static std::map<std::string, std::string> installed(const Value& statuses) {
    std::map<std::string, std::string> out;
    if (!statuses.is_list()) return out;
    for (const Value& row : statuses.as_list()) {
      const Value* is_installed = row.get("installed");
      if (is_installed == nullptr || !is_installed->as_bool()) continue;
      const quorvane::base::String* version = row.get_string("version");
      out[std::string(*row.get_string("id"))] = version ? *version : "";
    }
    return out;
  }

  quorvane::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  int last_id_ = 0;
};

TEST_F(DemoHarness, TheReadersFindTheDemoGameWithItsAccountsCharactersAndAddOns) {
  auto harness = start("");
  ASSERT_TRUE(harness->started());

  const Value inspected = onboard_folder(*harness);
  EXPECT_EQ(quorvane::base::to_json(inspected),
            R"({"path":")" + game().string() +
                R"(","accounts":["WAYFARER","WAYFARER2"],"savedFiles":2,"characters":5,)"
                R"("addon":{"installed":true,"version":"2.0.3"}})");

  const Value local = call(*harness, "wow_characters", "{}");
  ASSERT_NE(local.get_list("characters"), nullptr);
  std::vector<std::string> names;
  std::vector<std::string> hardcore;
  for (const Value& c : *local.get_list("characters")) {
    names.emplace_back(*c.get_string("name"));
    if (c.get("hardcore")->as_bool()) hardcore.emplace_back(*c.get_string("name"));
  }
  // Newest save first, across both accounts.
  EXPECT_EQ(names, (std::vector<std::string>{"Elowen", "Brannoc", "Thornak", "Pip", "Sefa"}));
  EXPECT_EQ(hardcore, std::vector<std::string>{"Brannoc"});
  EXPECT_EQ(local.get("files")->as_int(), 2);
  EXPECT_TRUE(local.get("problem")->is_null());
  EXPECT_FALSE(local.get("sample")->as_bool());

  // One character fills every part of the sheet.
  const Value sheet = call(*harness, "wow_sheet", R"({"key":"Elowen-Ashfall"})");
  ASSERT_TRUE(sheet.is_map());
  EXPECT_EQ(sheet.get_list("gear")->size(), 18u);
  EXPECT_GT(sheet.get_list("bags")->size(), 0u);
  EXPECT_GT(sheet.get_list("bank")->size(), 0u);
  EXPECT_EQ(sheet.get("mail")->get("letters")->as_int(), 3);
  EXPECT_GT(sheet.get("mail")->get_list("items")->size(), 0u);
  EXPECT_EQ(sheet.get_list("quests")->size(), 3u);
  EXPECT_EQ(sheet.get_list("professions")->size(), 4u);
  EXPECT_EQ(sheet.get_list("reputation")->size(), 4u);
  EXPECT_TRUE(sheet.get("itemLevel")->is_number());
  const Value* summary = sheet.get("summary");
  for (const char* key : {"level", "class", "race", "sex", "faction", "guild", "zone", "subzone",
                          "money", "xp", "xpMax", "rested", "played", "itemLevel", "bagSlots"}) {
    EXPECT_FALSE(summary->get(key)->is_null()) << key;
  }

  // Zelvik and the collector are installed, the search add-on is not; the other maker's add-on
  // is no catalogue add-on.
  EXPECT_EQ(installed(call(*harness, "addons_status", "{}")),
            (std::map<std::string, std::string>{{"quorvane", "1.4.0"}, {"zelvik", "2.0.3"}}));
  EXPECT_TRUE(fs::exists(addons_dir() / "LootLedger" / "LootLedger.toc"));
  EXPECT_EQ(harness->wait_exit(), 0);
}

TEST_F(DemoHarness, OnboardsSignsInInstallsAndTheLoopsMeetOnlyAnsweredRoutes) {
  DemoSite site;
  ASSERT_TRUE(site.url().starts_with("http://127.0.0.1:")) << site.url();
  const std::string foreign_toc = read_text(addons_dir() / "LootLedger" / "LootLedger.toc");
  {
    auto harness = start(site.url());
    ASSERT_TRUE(harness->started());
    onboard_folder(*harness);
    call(*harness, "addons_choose",
         R"({"ids":["quorvane","zelvik","quorvane-search"],)"
         R"("shareSightings":true})");

    // The sign-in: the harness opens the site's page, the test presses its button.
    harness->send(R"({"id":100,"cmd":"account_sign_in","args":{"battlenet":false}})");
    const auto link_line = harness->line_starting(R"({"shell":"open-link")", 10s);
    ASSERT_TRUE(link_line.has_value());
    const auto link = quorvane::base::parse_json(*link_line);
    ASSERT_TRUE(link.has_value());
    const std::string page(*link->get_string("value"));
    ASSERT_TRUE(page.starts_with(site.url() + "/app/desktop?")) << page;
    const auto visit = quorvane::test::follow_sign_in(page);
    ASSERT_TRUE(visit.has_value()) << visit.error();
    EXPECT_EQ(harness->line_starting(R"({"id":100,)", 10s).value_or(""),
              R"({"id":100,"ok":{"signedIn":true,"email":"demo@example.org","battletag":")" +
                  std::string(DEMO_BATTLETAG) + R"("}})");

    // What the site offers, as its manifest says.
    quorvane::net::HttpClient client;
    const auto manifest_reply =
        client.send({"GET", site.url() + "/addons/manifest.json", {}, {}, 10s});
    ASSERT_TRUE(manifest_reply.has_value());
    const auto manifest = quorvane::base::parse_json(manifest_reply->body);
    ASSERT_TRUE(manifest.has_value());
    std::map<std::string, std::string> offered;
    for (const Value& entry : *manifest->get_list("addons")) {
      offered[std::string(*entry.get_string("id"))] = *entry.get_string("version");
    }
    ASSERT_EQ(offered.size(), 3u);

    const auto before = installed(call(*harness, "addons_status", "{}"));
    ASSERT_TRUE(before.contains("zelvik"));
    EXPECT_TRUE(quorvane::addons::is_newer_version(offered["zelvik"], before.at("zelvik")))
        << offered["zelvik"] << " vs " << before.at("zelvik");
    EXPECT_FALSE(before.contains("quorvane-search"));

    // Both go through the loopback origin's downloads with their size and digest checked.
    EXPECT_EQ(installed(call(*harness, "addons_install", R"({"id":"quorvane-search"})"))
                  .at("quorvane-search"),
              offered["quorvane-search"]);
    const auto after = installed(call(*harness, "addons_update", "{}"));
    EXPECT_EQ(after, offered);
    EXPECT_NE(
        read_text(addons_dir() / "Zelvik" / "Zelvik.toc").find("## Version: " + offered["zelvik"]),
        std::string::npos);
    EXPECT_EQ(read_text(addons_dir() / "LootLedger" / "LootLedger.toc"), foreign_toc);
    EXPECT_EQ(harness->wait_exit(), 0);
  }

  // With the background loops: the upload cycle's first pass (account check, Battle.net refresh,
  // archive uploads), the add-on loop and the update check all find their routes.
  {
    auto harness = start(site.url(), true);
    ASSERT_TRUE(harness->started());
    harness->send(R"({"job":"first_upload_pass"})");
    EXPECT_TRUE(
        harness->line_starting(R"({"job":"first_upload_pass","done":true})", 120s).has_value())
        << read_text(root_ / "err.txt");
    EXPECT_EQ(harness->wait_exit(), 0);
  }

  // That first start wrote the collector's schedule; brought due, the next start delivers the
  // demo's collector file to the site.
  fs::path schedule;
  for (const auto& entry :
       fs::directory_iterator(root_ / "data" / "com.zelvik.desktop" / "archive")) {
    if (entry.path().filename().string().starts_with("collector-schedule-"))
      schedule = entry.path();
  }
  ASSERT_FALSE(schedule.empty());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  quorvane::test::write_text(schedule, R"({"hours":12,"last_success":0,"due":)" +
                                           std::to_string(now - 5) + R"(,"cabinet_retry":null})");
  {
    auto harness = start(site.url(), true);
    ASSERT_TRUE(harness->started());
    EXPECT_TRUE(harness->line_starting(R"({"event":"sync-status-changed","payload":null})", 60s)
                    .has_value())
        << read_text(root_ / "err.txt");
    EXPECT_EQ(harness->wait_exit(), 0);
  }
  EXPECT_EQ(site.stop(), 0);
  const std::vector<std::string> printed = site.rest();
  std::vector<std::string> unanswered;
  std::set<std::string> uploaded;
  std::size_t batches = 0;
  std::size_t trophy_uploads = 0;
  for (const std::string& line : printed) {
    if (line.starts_with("unanswered ")) unanswered.push_back(line);
    if (line.starts_with("sightings 200 ")) ++batches;
    if (line.starts_with("collection 200 full ")) ++trophy_uploads;
    // "upload 200 DAY PART (...)"
    constexpr std::string_view ACCEPTED = "upload 200 ";
    if (line.starts_with(ACCEPTED)) {
      const std::size_t part = line.find(' ', ACCEPTED.size()) + 1;
      uploaded.insert(line.substr(part, line.find(' ', part) - part));
    }
  }
  EXPECT_EQ(unanswered, std::vector<std::string>{});
  // Every character of both accounts' archives went up.
  EXPECT_EQ(uploaded,
            (std::set<std::string>{"characters/Brannoc-Stormreach", "characters/Elowen-Ashfall",
                                   "characters/Pip-Ashfall", "characters/Sefa-Stormreach",
                                   "characters/Thornak-Ashfall"}))
      << ::testing::PrintToString(printed);
  EXPECT_GE(batches, 1u) << ::testing::PrintToString(printed);
  EXPECT_EQ(trophy_uploads, 1u) << ::testing::PrintToString(printed);
  const std::string err = read_text(root_ / "err.txt");
  EXPECT_EQ(err.find("token-1"), std::string::npos);
}

}  // namespace

// The demo's saved sign-in names the site's address, so a relaunch of the demo starts its site on
// the port it had before, and on a new one (saying so) only when another program holds that port.
TEST(DemoSiteStart, ARelaunchTakesThePortAgainAndAnotherWhenItIsTaken) {
  quorvane::test::TempDir tmp;
  const fs::path folder = tmp.path();
  // One start as run.sh makes it; the address it came up on.
  const auto launch = [&] {
    const std::string script = std::string("exec 2> \"$1/err.txt\"; . '") + QUORVANE_SOURCE_DIR +
                               "/tools/demo/site.sh' && start_demo_site '" + QUORVANE_FAKE_SITE +
                               "' \"$1\" > \"$1/said.txt\" && echo \"$url\" > \"$1/url.txt\" && "
                               "kill \"$site_pid\" && wait";
    EXPECT_EQ(run_program({"bash", "-c", script, "demo", folder.string()}), 0)
        << read_text(folder / "site.log");
    std::string url = read_text(folder / "url.txt");
    while (!url.empty() && url.back() == '\n') url.pop_back();
    return url;
  };

  const std::string first = launch();
  ASSERT_TRUE(first.starts_with("http://127.0.0.1:")) << first;
  EXPECT_EQ(launch(), first);
  EXPECT_EQ(read_text(folder / "said.txt"), "");

  // Another program takes the port between two launches.
  const int port = std::stoi(first.substr(first.rfind(':') + 1));
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // The site itself says so in one line that names the port, and fails without a crash.
  EXPECT_EQ(run_program({"bash", "-c", "exec \"$0\" --demo \"$1\" 2> \"$2\"", QUORVANE_FAKE_SITE,
                         std::to_string(port), (folder / "taken.txt").string()}),
            1);
  EXPECT_EQ(read_text(folder / "taken.txt"),
            "fake server: cannot listen on 127.0.0.1:" + std::to_string(port) +
                ": Address already in use\n");
  const std::string moved = launch();
  ::close(holder);
  EXPECT_TRUE(moved.starts_with("http://127.0.0.1:")) << moved;
  EXPECT_NE(moved, first);
  EXPECT_NE(read_text(folder / "said.txt").find("asks to sign in again"), std::string::npos);
  // Nothing about a crashed first attempt on the relaunch's standard error.
  EXPECT_EQ(read_text(folder / "err.txt"), "");
  // The new port is the one kept from now on.
  EXPECT_EQ(launch(), moved);
}
