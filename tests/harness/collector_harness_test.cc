// The collector's background run through the real harness against the fake product site: a
// signed-in, sharing player whose schedule is due gets the add-on's sightings delivered and the
// trophies uploaded, and every file the run keeps says so.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "harness_process.h"
#include "tests/support/fake_site.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::base::Value;
using quorvane::test::FakeSite;
using quorvane::test::HarnessProcess;
using quorvane::test::read_text;
using quorvane::test::write_text;

constexpr std::string_view EMAIL = "player@example.org";
constexpr std::string_view TOKEN = "token-1";
constexpr std::string_view INSTALL_ID = "aaaaaaaaaaaaaaaa";
constexpr std::string_view CHANGED = R"({"event":"sync-status-changed","payload":null})";

class CollectorHarness : public ::testing::Test {
 protected:
  // SetUp lays out everything the collector needs before any harness is started: the signed-in
  // account, settings that opt in to sharing, the two add-on folders and the game's
  // SavedVariables.
  void SetUp() override {
    // Wall-clock seconds at setup. It is the account's savedAt and the lower bound for every
    // timestamp the run writes, so checks such as last_accepted >= now_ hold only for work done
    // after this point.
    now_ = static_cast<std::uint64_t>(std::time(nullptr));
    write_text(data() / "account.json",
               R"({"token":")" + std::string(TOKEN) + R"(","email":")" + std::string(EMAIL) +
                   R"(","battletag":"Player#1234","savedAt":)" + std::to_string(now_) +
                   R"(,"site":")" + site_.base_url() + R"("})");
    // Narrows the account file, which holds the bearer token, to owner read and write.
    fs::permissions(data() / "account.json", fs::perms::owner_read | fs::perms::owner_write);
    // shareSightings, sightingsChoiceSeen and onboarded are all true, so the run proceeds without
    // first asking the player anything.
    write_text(root_ / "config" / "settings.json",
               R"({"wowPath":")" + game().string() +
                   R"(","shareSightings":true,"sightingsChoiceSeen":true,"onboarded":true,)"
                   R"("addons":["quorvane","quorvane-search"]})");
    // A .toc for each folder marks both add-ons as present; the search add-on's folder is where
    // the run's second Sync.lua is expected later.
    for (std::string_view folder : {"WowQuorvane", "QuorvaneSearch"}) {
      write_text(game() / "Interface" / "AddOns" / folder / (std::string(folder) + ".toc"),
                 "## Version: 1\n");
    }
    // Two sightings seen by one character, and one collected trophy.
    write_text(game() / "WTF" / "Account" / "ACC" / "SavedVariables" / "WowQuorvane.lua",
               "WowQuorvaneSightings = {\n\t[\"id\"] = \"" + std::string(INSTALL_ID) + R"(",
	["v"] = 1, ["seq"] = 4,
	["client"] = { ["build"] = 11305, ["locale"] = "enUS", ["region"] = 2 },
	["characters"] = { ["Thrall-Realm"] = { ["name"] = "Thrall", ["faction"] = "Horde" } },
	["facts"] = {
		{ ["d"] = { ["k"] = "item", ["item"] = 25 }, ["c"] = "Thrall-Realm" },
		{ ["d"] = { ["k"] = "item", ["item"] = 26 }, ["c"] = "Thrall-Realm" },
	},
}
WowQuorvaneDB = { ["schemaVersion"] = 1, ["collected"] = { [12] = {} } }
)");
  }

  fs::path data() const { return root_ / "data"; }
  fs::path archive() const { return data() / "archive"; }
  fs::path game() const { return root_ / "game"; }
  // The first 32 hex characters of SHA-256 over the email. The same key appears in the schedule
  // name, the ledger's delivery key and the collection-sent key.
  std::string account_key() const { return quorvane::base::sha256_hex(EMAIL).substr(0, 32); }
  // "collector-schedule-" and the first 8 bytes of SHA-256 over the game folder, NUL and the key.
  fs::path schedule() const {
    // The NUL separator keeps the path and the key from running together. The first 16 hex
    // characters of the digest are the 8 bytes that name the file.
    const std::string hashed = game().string() + std::string(1, '\0') + account_key();
    return archive() /
           ("collector-schedule-" + quorvane::base::sha256_hex(hashed).substr(0, 16) + ".json");
  }

  // Each call spawns a fresh harness whose site and add-on manifest addresses point at this test's
  // fake site, so the run never leaves the loopback.
  HarnessProcess start() {
    return HarnessProcess(root_ / "config", data(), root_ / "err.txt",
                          {{"QUORVANE_SITE_URL", site_.base_url()},
                           {"QUORVANE_ADDONS_URL", site_.downloads().manifest_url()}});
  }

  // The paths of the collector's requests, in the order they arrived.
  std::vector<std::string> collector_requests() const {
    // Keeps only the collector's routes, each as "METHOD path", so the order check below ignores
    // any other traffic the harness makes.
    std::vector<std::string> paths;
    for (const auto& request : site_.requests()) {
      if (request.path.starts_with("/api/app/sightings") ||
          request.path == "/api/app/collector-policy" || request.path == "/api/app/collection") {
        paths.push_back(request.method + " " + request.path);
      }
    }
    return paths;
  }

  quorvane::test::TempDir tmp_;
  // Initialised from tmp_, which is declared above it; member order makes tmp_ exist first.
  const fs::path root_ = tmp_.path();
  FakeSite site_;
  std::uint64_t now_ = 0;
};

TEST_F(CollectorHarness, ADueRunDeliversUploadsTheTrophiesAndSettles) {
  // A due time five seconds in the past makes the schedule overdue at launch. A last_success of 0
  // is the marker the wait loop below watches.
  write_text(schedule(), R"({"hours":12,"last_success":0,"due":)" + std::to_string(now_ - 5) +
                             R"(,"cabinet_retry":null})");
  HarnessProcess harness = start();
  ASSERT_TRUE(harness.started());
  // The sync-status-changed event is the first sign the run happened; on a timeout the harness's
  // standard error is shown.
  ASSERT_TRUE(harness.line_starting(CHANGED, 60s).has_value()) << read_text(root_ / "err.txt");
  // The schedule is saved once the run has been announced.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls for up to 30 s until the compact text "last_success":0, is gone. This relies on the file
  // being written without spaces after colons.
  while (read_text(schedule()).find(R"("last_success":0,)") != std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // The status is asked only once the schedule has been saved, so the reply reflects the settled
  // run.
  ASSERT_TRUE(harness.send(R"({"id":1,"cmd":"sync_status","args":{}})"));
  const auto status = harness.line_starting(R"({"id":1,)", 30s);
  EXPECT_EQ(harness.wait_exit(), 0);
  const std::string err = read_text(root_ / "err.txt");
  // The run's standard error must not mention the collector, the sightings or the collection at
  // all.
  EXPECT_EQ(err.find("Collector"), std::string::npos) << err;
  EXPECT_EQ(err.find("sightings"), std::string::npos) << err;
  EXPECT_EQ(err.find("collection"), std::string::npos) << err;

  // The policy before the run; in the run the known list of the discoveries' client, the site's
  // state, the wanted list, the batch, then the trophies.
  EXPECT_EQ(collector_requests(),
            (std::vector<std::string>{"GET /api/app/collector-policy",
                                      "GET /api/app/sightings/known", "GET /api/app/sightings",
                                      "GET /api/app/sightings/wanted", "POST /api/app/sightings",
                                      "POST /api/app/collection"}));
  // Every POST to the two upload routes carries the bearer token, the version header and a
  // gzip-encoded JSON body.
  for (const auto& request : site_.requests()) {
    if (request.method != "POST" || !(request.path == "/api/app/sightings" ||
                                      request.path == "/api/app/collection")) {
      continue;
    }
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(TOKEN));
    EXPECT_EQ(request.header("X-Quorvane-Version"), "0.1.17");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  }

  const auto batches = site_.sightings_batches();
  ASSERT_EQ(batches.size(), 1u);
  const Value& body = batches[0].json;
  // The values come from the SavedVariables written in SetUp: the install id, two facts, one
  // character and trophy 12.
  EXPECT_EQ(*body.get_string("install"), INSTALL_ID);
  EXPECT_EQ(*body.get_string("source"), "quorvane");
  EXPECT_EQ(body.get("facts")->as_list().size(), 2u);
  EXPECT_EQ(body.get("characters")->as_list().size(), 1u);
  const auto trophies = site_.collection_uploads();
  ASSERT_EQ(trophies.size(), 1u);
  EXPECT_EQ(quorvane::base::to_json(*trophies[0].json.get("trophies")), "[12]");
  EXPECT_EQ(*trophies[0].json.get_string("install"), INSTALL_ID);

  // The ledger: everything accepted, the stream settled at its seq, the word "ready".
  auto ledger = quorvane::base::parse_json(read_text(archive() / "sightings-sent.json"));
  ASSERT_TRUE(ledger.has_value());
  // The install key is the first 16 hex characters of SHA-256 over the game path. A delivery is
  // stored under "install/account key".
  const std::string install = quorvane::base::sha256_hex(game().string()).substr(0, 16);
  const Value* delivery = ledger->get("delivery")->get(install + "/" + account_key());
  ASSERT_NE(delivery, nullptr);
  EXPECT_EQ(*delivery->get_string("status"), "ready");
  const auto accepted = delivery->get("last_accepted")->unsigned_integer();
  ASSERT_TRUE(accepted.has_value());
  EXPECT_GE(*accepted, now_);
  // synced maps "install:id" to the add-on's seq, which is 4 in SetUp's file. The feedback file at
  // 169 must show the same 4.
  EXPECT_EQ(quorvane::base::to_json(*ledger->get("synced")),
            R"({")" + install + ":" + std::string(INSTALL_ID) + R"(":4})");

  // The collector's feedback file carries the settled number; the search add-on's was rewritten.
  const std::string sync =
      read_text(game() / "Interface" / "AddOns" / "WowQuorvane" / "Sync.lua");
  EXPECT_NE(sync.find("[\"" + std::string(INSTALL_ID) + "\"] = 4"), std::string::npos) << sync;
  EXPECT_TRUE(fs::is_regular_file(game() / "Interface" / "AddOns" / "QuorvaneSearch" / "Sync.lua"));

  // The trophies are recorded for this account; the schedule moved to its next slot.
  auto sent = quorvane::base::parse_json(read_text(archive() / "collection-sent.json"));
  ASSERT_TRUE(sent.has_value());
  EXPECT_NE(sent->get("sent")->get(account_key() + ":" + std::string(INSTALL_ID)), nullptr);
  auto moved = quorvane::base::parse_json(read_text(schedule()));
  ASSERT_TRUE(moved.has_value());
  // last_success is at or after now_, and due lies more than 300 s ahead. With "hours":12 the next
  // slot is well past that.
  EXPECT_GE(moved->get("last_success")->unsigned_integer().value_or(0), now_);
  EXPECT_GT(moved->get("due")->unsigned_integer().value_or(0), now_ + 300);

  ASSERT_TRUE(status.has_value());
  auto reply = quorvane::base::parse_json(*status);
  ASSERT_TRUE(reply.has_value()) << *status;
  const Value* ok = reply->get("ok");
  ASSERT_NE(ok, nullptr) << *status;
  EXPECT_EQ(*ok->get_string("status"), "ready");
  // The status reply must report the same accepted time as the ledger.
  EXPECT_EQ(ok->get("lastAcceptedUpload")->unsigned_integer(), accepted);
  // lastGameSave may be at most 60 s before now_, which holds for the SavedVariables file SetUp
  // has just written.
  EXPECT_GE(ok->get("lastGameSave")->unsigned_integer().value_or(0), now_ - 60);
}

// No schedule file exists beforehand, so this start creates one instead of running.
TEST_F(CollectorHarness, AFirstStartWritesTheScheduleAndSendsNothing) {
  HarnessProcess harness = start();
  ASSERT_TRUE(harness.started());
  // The schedule is written before the first wait; nothing is due at once.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls for the schedule file's existence for up to 30 s.
  while (!fs::exists(schedule()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(harness.send(R"({"id":1,"cmd":"sync_status","args":{}})"));
  const auto status = harness.line_starting(R"({"id":1,)", 30s);
  EXPECT_EQ(harness.wait_exit(), 0);
  auto schedule_file = quorvane::base::parse_json(read_text(schedule()));
  ASSERT_TRUE(schedule_file.has_value()) << read_text(root_ / "err.txt");
  // The new schedule has 12 hours, no success yet and a due time in the future.
  EXPECT_EQ(schedule_file->get("hours")->unsigned_integer(), 12u);
  EXPECT_EQ(schedule_file->get("last_success")->unsigned_integer(), 0u);
  EXPECT_GT(schedule_file->get("due")->unsigned_integer().value_or(0), now_);
  // Not even the policy is fetched when nothing is due.
  EXPECT_TRUE(collector_requests().empty());
  ASSERT_TRUE(status.has_value());
  // The game has saved and nothing was delivered yet: pending.
  EXPECT_NE(status->find(R"("status":"pending")"), std::string::npos) << *status;
}

}  // namespace
