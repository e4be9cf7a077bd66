// The account's background task through the real harness against the fake product site: a
// signed-in start refreshes the Battle.net data and uploads the archive, and the files it keeps
// hold exactly what they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/gzip.h"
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
constexpr std::string_view DONE = R"({"job":"first_upload_pass","done":true})";

// Formats a time as its UTC day, YYYY-MM-DD; for example, t = 0 gives "1970-01-01". The archive
// files are named after these days.
std::string day_of(std::time_t t) {
  char out[16];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

// The expected upload digest is the SHA-256 of the canonical JSON form. The parse result is
// dereferenced unchecked, so the argument must be valid JSON.
std::string sha256_of_canonical(std::string_view json) {
  return quorvane::base::sha256_hex(
      quorvane::base::to_json_canonical(*quorvane::base::parse_json(json)));
}

// One character's database entry as the add-on saves it, with what must never leave the machine.
std::string snapshot(int level, bool with_markets) {
  // One character with battleTag, whisperHistoryEnabled and whisperHistory present, plus settings.
  // with_markets adds markets and auctionScan. The final `}}` closes both the database object and
  // the outer object.
  std::string db =
      R"({"characters":{"Aelwyn-Stormhold":{"level":)" + std::to_string(level) +
      R"(,"whisperHistoryEnabled":true,"identity":{"battleTag":"Player#1234","name":"Aelwyn"}}},)"
      R"("settings":{"scale":1},"whisperHistory":["psst"])";
  if (with_markets) db += R"(,"markets":{"eu":{"prices":[1,2,3]}},"auctionScan":{"at":5})";
  return R"({"zelvikDB":)" + db + "}}";
}

class UploadsHarness : public ::testing::Test {
 protected:
  // The fake site serves account data stamped with now_. account.json signs in against that same
  // site and gets owner-only permissions. Three snapshots follow: 40 days old at level 60 with
  // market data, 2 days old at level 61, and today's, identical to the 2-day one.
  void SetUp() override {
    now_ = std::time(nullptr);
    site_.serve_battlenet_world(static_cast<std::uint64_t>(now_));
    // Signed in on this site, with the guild roster add-on chosen so the guild pass runs too.
    write_text(data() / "account.json", R"({"token":"token-1","email":")" + std::string(EMAIL) +
                                            R"(","battletag":"Player#1234","savedAt":)" +
                                            std::to_string(now_) + R"(,"site":")" +
                                            site_.base_url() + R"("})");
    fs::permissions(data() / "account.json", fs::perms::owner_read | fs::perms::owner_write);
    write_text(root_ / "config" / "settings.json", R"({"addons":["zelvik","tallowmark"]})");
    // 40 * 86'400 = 3'456'000 seconds back, well past the age at which the trim strips market data
    // below.
    old_day_ = day_of(now_ - 40 * 86'400);
    recent_day_ = day_of(now_ - 2 * 86'400);
    today_ = day_of(now_);
    put_snapshot(old_day_, snapshot(60, true));
    put_snapshot(recent_day_, snapshot(61, false));
    put_snapshot(today_, snapshot(61, false));
  }

  fs::path data() const { return root_ / "data"; }
  fs::path archive() const { return data() / "archive"; }

  void put_snapshot(const std::string& day, const std::string& json) {
    // Snapshots are stored gzip-compressed under archive/addon/<account>/<day>.json.gz. The gzip
    // result is dereferenced unchecked.
    write_text(archive() / "addon" / "Acc" / (day + ".json.gz"), *quorvane::base::gzip_bytes(json));
  }

  // One run with background work until the upload cycle's first pass has ended; the lines seen.
  std::vector<std::string> run_first_pass() {
    HarnessProcess harness(root_ / "config", data(), root_ / "err.txt",
                           {{"QUORVANE_SITE_URL", site_.base_url()},
                            {"QUORVANE_ADDONS_URL", site_.downloads().manifest_url()}});
    EXPECT_TRUE(harness.started());
    std::vector<std::string> seen;
    EXPECT_TRUE(harness.send(R"({"job":"first_upload_pass"})"));
    EXPECT_TRUE(harness.line_starting(DONE, 60s, &seen).has_value());
    EXPECT_EQ(harness.wait_exit(), 0);
    return seen;
  }

  quorvane::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  FakeSite site_;
  std::time_t now_ = 0;
  std::string old_day_, recent_day_, today_;
};

// Counts lines equal to `line` exactly, not lines merely containing it.
std::size_t count(const std::vector<std::string>& lines, std::string_view line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(UploadsHarness, ASignedInStartRefreshesAndUploadsAndARestartSendsNothingNew) {
  const auto seen = run_first_pass();
  const std::string err = read_text(root_ / "err.txt");
  // None of these task names may appear in standard error.
  EXPECT_EQ(err.find("forever"), std::string::npos) << err;
  EXPECT_EQ(err.find("uploads"), std::string::npos) << err;
  EXPECT_EQ(err.find("archive trim"), std::string::npos) << err;

  // The refresh: the list, the members of both regions, the guild; its events.
  EXPECT_EQ(site_.requests_to("/api/app/characters").size(), 1u);
  EXPECT_EQ(site_.requests_to("/api/app/forever/members").size(), 3u);  // eu, us, the guild's
  EXPECT_EQ(site_.requests_to("/api/app/forever/guild").size(), 1u);
  // Three characters-changed events and a single relink-due event with payload false.
  EXPECT_EQ(count(seen, R"({"event":"battlenet-characters-changed","payload":null})"), 3u);
  EXPECT_EQ(count(seen, R"({"event":"battlenet-relink-due","payload":false})"), 1u);

  const fs::path forever = archive() / "forever";
  const std::string list = read_text(forever / "account-characters.json");
  auto parsed = quorvane::base::parse_json(list);
  ASSERT_TRUE(parsed.has_value()) << list;
  // fetchedAt must equal now_, the time given to serve_battlenet_world. savedAt is only bounded
  // below by it.
  const auto saved_at = parsed->get("savedAt")->unsigned_integer().value_or(0);
  EXPECT_GE(saved_at, static_cast<std::uint64_t>(now_));
  // The account is stored as the first 32 hex characters of the email's SHA-256, so the email
  // itself never appears in the file.
  const std::string key = quorvane::base::sha256_hex(EMAIL).substr(0, 32);
  EXPECT_EQ(list,
            R"({"fetchedAt":)" + std::to_string(now_) + R"(,"savedAt":)" +
                std::to_string(saved_at) + R"(,"account":")" + key +
                R"(","characters":[{"guild":{"name":"Night Watch"},"level":60,"name":"Aelwyn",)"
                R"("region":"eu","slug":"aelwyn-stormhold"},{"guild":null,"level":45,)"
                R"("name":"Borin","region":"us","slug":"borin-ironhand"}]})");
  EXPECT_EQ(read_text(forever / "eu" / "character-aelwyn-stormhold.json"),
            R"({"fetchedAt":)" + std::to_string(now_) +
                R"(,"character":{"slug":"aelwyn-stormhold","name":"Aelwyn","surname":"Stormhold",)"
                R"("level":60,"classId":1,"raceId":2,"averageItemLevel":null,)"
                R"("equippedItemLevel":null,"lastLogin":null,"guild":{"id":7,)"
                R"("name":"Night Watch","slug":"night-watch"}},"professions":[],)"
                R"("equipment":[{"slot":"HEAD","itemId":1001,"name":"Watcher's Helm",)"
                R"("itemLevel":415.0,"quality":"EPIC"}],"specializations":null})");
  EXPECT_TRUE(fs::is_regular_file(forever / "us" / "character-borin-ironhand.json"));
  const std::string guild = read_text(forever / "eu" / "guild-night-watch.json");
  auto guild_value = quorvane::base::parse_json(guild);
  ASSERT_TRUE(guild_value.has_value()) << guild;
  std::vector<std::string> details;
  // The guild's "details" keys are listed in map order. Only the two members shown were fetched.
  for (const auto& [name, _] : guild_value->get("details")->as_map()) details.emplace_back(name);
  // The member below level 10 is never asked for.
  EXPECT_EQ(details, (std::vector<std::string>{"aelwyn-stormhold", "cadric-vale"}));

  // The trim stripped the old day's market data once.
  EXPECT_EQ(read_text(archive() / "addon-trimmed.json"), R"({"Acc":[")" + old_day_ + R"("]})");
  auto old = quorvane::base::gunzip_bytes(
      read_text(archive() / "addon" / "Acc" / (old_day_ + ".json.gz")), 1 << 20);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->find("markets"), std::string::npos);

  // The uploads: the old day's two parts, then only the recent day's changed character.
  const std::string old_character =
      sha256_of_canonical(R"({"level":60,"identity":{"name":"Aelwyn"}})");
  const std::string new_character =
      sha256_of_canonical(R"({"level":61,"identity":{"name":"Aelwyn"}})");
  const std::string settings = sha256_of_canonical(R"({"scale":1})");
  const auto sent = site_.uploads();
  ASSERT_EQ(sent.size(), 3u);
  // wowAccount is the first 32 hex characters of the SHA-256 of the archive folder name "Acc".
  const std::string account = quorvane::base::sha256_hex("Acc").substr(0, 32);
  const std::vector<std::vector<std::string>> expected = {
      {old_day_, "characters/Aelwyn-Stormhold", old_character},
      {old_day_, "settings", settings},
      {recent_day_, "characters/Aelwyn-Stormhold", new_character},
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].status, 200);
    EXPECT_EQ(sent[i].query.at("wowAccount"), account);
    EXPECT_EQ(sent[i].query.at("day"), expected[i][0]);
    EXPECT_EQ(sent[i].query.at("part"), expected[i][1]);
    EXPECT_EQ(sent[i].query.at("digest"), expected[i][2]);
    EXPECT_EQ(sent[i].body.find("whisper"), std::string::npos);
    EXPECT_EQ(sent[i].body.find("battleTag"), std::string::npos);
  }
  // For each part, the upload state keeps the day and digest last sent, and "through" is the
  // recent day.
  EXPECT_EQ(read_text(archive() / "upload-state.json"),
            R"({"accounts":{")" + account +
                R"(":{"parts":{"characters/Aelwyn-Stormhold":{"day":")" + recent_day_ +
                R"(","digest":")" + new_character + R"("},"settings":{"day":")" + old_day_ +
                R"(","digest":")" + settings + R"("}},"through":")" + recent_day_ + R"("}}})");

  // A restart with nothing changed asks the gate and sends no part.
  site_.clear_uploads();
  // The request log spans both runs: two characters calls means one per run. The uploads endpoint
  // was asked twice in all, while uploads() stays empty after clear_uploads.
  run_first_pass();
  EXPECT_EQ(site_.requests_to("/api/app/uploads").size(), 2u);
  EXPECT_TRUE(site_.uploads().empty());
  EXPECT_EQ(site_.requests_to("/api/app/characters").size(), 2u);
}

// The first pass fills the cache. A second harness with --no-background must answer from those
// files alone, which the unchanged request count at the end checks.
TEST_F(UploadsHarness, WithoutBackgroundWorkTheCommandsAnswerFromTheCache) {
  run_first_pass();
  const auto requests_before = site_.requests().size();
  HarnessProcess harness(root_ / "config", data(), root_ / "err.txt",
                         {{"QUORVANE_SITE_URL", site_.base_url()}}, {"--no-background"});
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(R"({"id":2,"cmd":"battlenet_relink_due","args":{}})"));
  // The cached relink-due value is false, matching the event seen during the first pass.
  EXPECT_EQ(harness.line_starting(R"({"id":2,)", 10s).value_or(""), R"({"id":2,"ok":false})");
  ASSERT_TRUE(harness.send(R"({"id":1,"cmd":"battlenet_characters","args":{}})"));
  const auto sheets_line = harness.line_starting(R"({"id":1,)", 10s);
  ASSERT_TRUE(sheets_line.has_value());
  auto reply = quorvane::base::parse_json(*sheets_line);
  ASSERT_TRUE(reply.has_value());
  const auto& sheets = reply->get("ok")->as_list();
  // One sheet per listed character. The display name joins the name and the surname, and the key
  // is built as `bnet:<region>:<slug>`.
  ASSERT_EQ(sheets.size(), 2u);
  // Higher level first; the full sheet from the character file, with its gear.
  EXPECT_EQ(*sheets[0].get("summary")->get_string("key"), "bnet:eu:aelwyn-stormhold");
  EXPECT_EQ(*sheets[0].get("summary")->get_string("name"), "Aelwyn Stormhold");
  EXPECT_EQ(*sheets[0].get("summary")->get_string("guild"), "Night Watch");
  EXPECT_EQ(sheets[0].get("gear")->as_list().size(), 1u);
  EXPECT_EQ(*sheets[1].get("summary")->get_string("key"), "bnet:us:borin-ironhand");
  EXPECT_EQ(harness.wait_exit(), 0);
  EXPECT_EQ(site_.requests().size(), requests_before) << "no request reaches the site";
}

}  // namespace
