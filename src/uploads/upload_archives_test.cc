/*
 * Tests one upload run of the daily archive snapshots against a fake site, from the files and
 * state it leaves behind. The UploadRunTest fixture builds everything a run needs: a manual clock,
 * a temporary data folder, a saved sign-in, a host that records events and a context whose
 * manifest switch the tests can change. Each test writes gzipped snapshots, sets the site's
 * answers and calls run(), which captures stderr. It then checks the "day part" pairs the site
 * received, the text of "upload-state.json", whether the account file still exists and which
 * sign-in events were raised. Table-driven tests reset the archive and the site's logs before each
 * case, so every case starts from an empty archive.
 */
#include "uploads/upload_archives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "account/saved.h"
#include "addons/manifest_cache.h"
#include "base/crypto.h"
#include "base/gzip.h"
#include "base/json.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "tests/support/fake_site.h"
#include "tests/support/test_files.h"

namespace quorvane::uploads {
namespace {

namespace fs = std::filesystem;
using test::FakeSite;
using test::Reply;

// The clock is set to this instant, so the run takes TODAY as its current day; the day constants
// around it are relative to it.
constexpr std::uint64_t NOON_2025_03_10 = 1'741'608'000;
constexpr const char* TWO_DAYS_AGO = "2025-03-08";
constexpr const char* YESTERDAY = "2025-03-09";
constexpr const char* TODAY = "2025-03-10";
constexpr const char* TOMORROW = "2025-03-11";
// The first half of SHA-256("Main"): the site key of the account folder "Main".
constexpr const char* MAIN_KEY = "eb814be3ca3b78c0734c560518be2a03";

// Digest helper, so expected query strings and state records can be built from the canonical part
// text.
std::string sha(std::string_view text) {
  return base::sha256_hex(text);
}

// A database with the given characters (name -> level) and a settings table.
std::string db_with(std::initializer_list<std::pair<const char*, int>> characters) {
  // The output is compact JSON with "settings" first. Names are not escaped, so callers pass only
  // plain names.
  std::string out = R"({"settings":{"scale":1.5},"characters":{)";
  bool first = true;
  for (auto [name, level] : characters) {
    if (!first) out += ",";
    first = false;
    out += "\"" + std::string(name) + "\":{\"level\":" + std::to_string(level) + "}";
  }
  return out + "}}";
}

// Members are initialised in declaration order, and that order matters: data_ needs tmp_, runtime_
// needs clock_, and context_ needs runtime_, account_ and host_.
class UploadRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account file lives in the per-test data folder, so removing it or checking that it
    // exists tests the sign-out path.
    account_.account_path = data_ / "account.json";
    account_.site_base_url = site_.base_url();
    account_.client = *net::http_client();
    sign_in();
  }

  // Saving the account writes the account file with the token the uploads send as "Bearer
  // token-1". Tests call this again after a run that signed out.
  void sign_in() {
    ASSERT_TRUE(account::save_account(account_, {"token-1", "player@example.org", "Player#1234", 1,
                                                 site_.base_url()})
                    .has_value());
  }

  // Writes <archive>/addon/<folder>/<day>.json.gz holding `db` as its database (raw JSON text),
  // or a snapshot without one when `db` is empty.
  void snapshot(const std::string& day, std::string_view db, const std::string& folder = "Main") {
    // "savedAt" is fixed. Only the text under "zelvikDB" varies between snapshots, and its parts
    // are what gets uploaded.
    std::string text = R"({"account":")" + folder + R"(","savedAt":1741500000)";
    if (!db.empty()) text += ",\"zelvikDB\":" + std::string(db);
    text += "}";
    write_raw(day, *base::gzip_bytes(text), folder);
  }
  void write_raw(const std::string& day, std::string_view bytes, const std::string& folder = "Main") {
    test::write_text(archive_ / "addon" / folder / (day + ".json.gz"), bytes);
  }

  // One run; answers what it wrote to stderr.
  std::string run() {
    ::testing::internal::CaptureStderr();
    // run_sync blocks until the whole run has finished, so the uploads and the state file are
    // final when stderr is read.
    runtime_.run_sync(upload_archives(context_));
    return ::testing::internal::GetCapturedStderr();
  }

  // "day part" of every upload received since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& upload : site_.uploads()) {
      out.push_back(upload.query.at("day") + " " + upload.query.at("part"));
    }
    // Clearing after reading makes each call report only the uploads since the previous call;
    // ARefusedPartIsSentAgainOnceItChanges depends on this.
    site_.clear_uploads();
    return out;
  }

  std::string state_text() const { return test::read_text(archive_ / "upload-state.json"); }
  bool state_written() const { return fs::exists(archive_ / "upload-state.json"); }
  void set_state(std::string_view text) { test::write_text(archive_ / "upload-state.json", text); }

  std::vector<std::string> events() {
    // The host's event callback and the test's reads both take mutex_.
    std::lock_guard lock(mutex_);
    return events_;
  }

  FakeSite site_;
  std::shared_ptr<runtime::ManualClock> clock_ =
      std::make_shared<runtime::ManualClock>(NOON_2025_03_10);
  runtime::Runtime runtime_{clock_};
  test::TempDir tmp_;
  const fs::path data_ = tmp_.path();
  const fs::path archive_ = data_ / "archive";
  account::Account account_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  account::AccountHost host_{&runtime_, nullptr,
                             [this](std::string_view event, const base::Value& payload) {
                               std::lock_guard lock(mutex_);
                               events_.push_back(std::string(event) + " " + base::to_json(payload));
                             }};
  // The switch is read at each call of manifest_features, so a test can change features_ between
  // runs and have the next run see it.
  addons::ManifestFeatures features_{.archive_uploads = true, .guild_roster = false};
  UploadContext context_{runtime_, account_, host_, data_,
                         [this]() -> runtime::Task<addons::ManifestFeatures> {
                           co_return features_;
                         }};
};

// Across four runs, each part goes up only when its digest differs from the recorded one, and each
// part already recorded is left alone.
TEST_F(UploadRunTest, SendsEveryPartOnceThenOnlyWhatChanged) {
  snapshot(TWO_DAYS_AGO, db_with({{"Ann-Realm", 10}, {"Bo-Realm", 20}}));
  snapshot(YESTERDAY, db_with({{"Ann-Realm", 10}, {"Bo-Realm", 21}}));
  EXPECT_EQ(run(), "");
  // Two days ago sends all three parts. Yesterday sends only Bo-Realm, because its level changed
  // from 20 to 21 while Ann-Realm and settings kept their digests. Parts go in byte order of their
  // names within each day.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "2025-03-08 characters/Ann-Realm", "2025-03-08 characters/Bo-Realm",
                        "2025-03-08 settings", "2025-03-09 characters/Bo-Realm"}));

  // What went over the wire for the first part: the query in its order and encoding, the
  // headers, and the canonical text gzipped, whose digest the query carries.
  const auto requests = site_.requests_to("/api/app/uploads/addon");
  ASSERT_FALSE(requests.empty());
  const std::string ann = R"({"level":10})";
  // The query has a fixed order (account key, day, part, digest), and the slash in the part name
  // is sent as %2F.
  EXPECT_EQ(requests[0].query, std::string("wowAccount=") + MAIN_KEY +
                                   "&day=2025-03-08&part=characters%2FAnn-Realm&digest=" + sha(ann));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/gzip");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("X-Quorvane-Version"), "0.1.17");
  // The body unzips to exactly the canonical text whose digest the query carries, with a 1 MiB cap
  // on the unzipped size.
  EXPECT_EQ(base::gunzip_bytes(requests[0].body, 1 << 20), ann);

  // The state records each part with the day it was last sent from: Bo-Realm moved on to
  // yesterday, the other two kept the earlier day. The day "through" is set to is yesterday, the
  // last day before today.
  const std::string expected_state =
      std::string(R"({"accounts":{")") + MAIN_KEY + R"(":{"parts":{)" +
      R"("characters/Ann-Realm":{"day":"2025-03-08","digest":")" + sha(ann) + R"("},)" +
      R"("characters/Bo-Realm":{"day":"2025-03-09","digest":")" + sha(R"({"level":21})") +
      R"("},)" + R"("settings":{"day":"2025-03-08","digest":")" + sha(R"({"scale":1.5})") +
      R"("}},"through":"2025-03-09"}}})";
  EXPECT_EQ(state_text(), expected_state);

  // Nothing changed: nothing is sent and the state is not rewritten.
  const auto stamp = fs::last_write_time(archive_ / "upload-state.json");
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(sent().empty());
  // An unchanged modification time shows the state file was not rewritten when nothing was sent.
  EXPECT_EQ(fs::last_write_time(archive_ / "upload-state.json"), stamp);

  // Today's snapshot is sent but never closes its day, so it is looked at again next time.
  snapshot(TODAY, db_with({{"Ann-Realm", 11}, {"Bo-Realm", 21}}));
  EXPECT_EQ(run(), "");
  EXPECT_EQ(sent(), std::vector<std::string>{"2025-03-10 characters/Ann-Realm"});
  // Although a part was sent, "through" stays at yesterday, so the snapshot for today is read
  // again next run; that is how the second change to it below is found.
  EXPECT_NE(state_text().find(R"("through":"2025-03-09")"), std::string::npos);
  snapshot(TODAY, db_with({{"Ann-Realm", 12}, {"Bo-Realm", 21}}));
  EXPECT_EQ(run(), "");
  EXPECT_EQ(sent(), std::vector<std::string>{"2025-03-10 characters/Ann-Realm"});
}

// Each case runs once on a fresh archive and checks the log, the uploads, the single gate request,
// and either the "through" value or that no state file was written.
TEST_F(UploadRunTest, DaysAndStates) {
  const std::string sent_ann_later =
      std::string(R"({"accounts":{")") + MAIN_KEY +
      R"(":{"parts":{"characters/Ann-Realm":{"day":"2025-03-09","digest":")" + std::string(64, 'f') +
      R"("}},"through":null}}})";
  struct Snapshot {
    std::string day;
    std::string db;  // "" for a snapshot without a database, "!" for a file that is no snapshot
  };
  struct Case {
    const char* name;
    std::optional<std::string> state;
    std::vector<Snapshot> snapshots;
    std::vector<std::string> sent;
    std::string log;  // "{archive}" stands for the archive folder
    std::optional<std::string> through;  // none: no state file written
  };
  // Expected stderr text and expected "through" values are written out per case. "!" stands for a
  // file that is not gzip, and a state given as std::nullopt means no state file exists before the
  // run.
  const Case cases[] = {
      {"empty archive", std::nullopt, {}, {}, "", std::nullopt},
      {"a snapshot without a database still closes its day",
       std::nullopt,
       {{TWO_DAYS_AGO, ""}},
       {},
       "",
       R"("through":"2025-03-08")"},
      {"two days after through are read in order",
       std::nullopt,
       {{YESTERDAY, db_with({{"Ann-Realm", 2}})}, {TWO_DAYS_AGO, db_with({{"Ann-Realm", 1}})}},
       {"2025-03-08 characters/Ann-Realm", "2025-03-08 settings",
        "2025-03-09 characters/Ann-Realm"},
       "",
       R"("through":"2025-03-09")"},
      {"days up to through are not opened",
       std::string(R"({"accounts":{")") + MAIN_KEY + R"(":{"parts":{},"through":"2025-03-08"}}})",
       {{TWO_DAYS_AGO, "!"}, {YESTERDAY, R"({"settings":1})"}},
       {"2025-03-09 settings"},
       "",
       R"("through":"2025-03-09")"},
      {"an unreadable snapshot is reported and skipped",
       std::nullopt,
       {{TWO_DAYS_AGO, "!"}, {YESTERDAY, R"({"settings":1})"}},
       {"2025-03-09 settings"},
       "uploads {archive}/addon/Main/2025-03-08.json.gz: unreadable\n",
       R"("through":"2025-03-09")"},
      {"a part recorded on a later day is not sent back",
       sent_ann_later,
       {{TWO_DAYS_AGO, db_with({{"Ann-Realm", 1}})}},
       {"2025-03-08 settings"},
       "",
       R"("through":"2025-03-08")"},
      {"a day after today is sent and stays open",
       std::nullopt,
       {{TOMORROW, R"({"settings":1})"}},
       {"2025-03-11 settings"},
       "",
       R"("through":null)"},
      {"a corrupt state sends everything again",
       std::string(R"({"accounts":{")") + MAIN_KEY + R"(":{"through":"2025-03-09",)",
       {{YESTERDAY, R"({"settings":1})"}},
       {"2025-03-09 settings"},
       "",
       R"("through":"2025-03-09")"},
      {"names the site refuses are reported with the day; the rest go",
       std::nullopt,
       {{YESTERDAY, R"({"has space":1,"ok":2,"characters":{"a/b":3,")" + std::string(129, 'n') +
                        R"(":4,")" + std::string(128, 'n') + R"(":5}})"}},
       {"2025-03-09 characters/" + std::string(128, 'n'), "2025-03-09 ok"},
       "uploads 2025-03-09: part name not accepted\n"
       "uploads 2025-03-09: part name not accepted\n"
       "uploads 2025-03-09: part name not accepted\n",
       R"("through":"2025-03-09")"},
  };
  // Each case recreates the archive with an extra account folder "Empty" that holds no snapshots,
  // so each run also walks a folder with nothing to send.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive_);
    fs::create_directories(archive_ / "addon" / "Empty");
    // Clearing the server log scopes requests_to to this case, so the gate count below is exactly
    // one per run.
    site_.server().clear_log();
    if (c.state) set_state(*c.state);
    for (const auto& s : c.snapshots) {
      if (s.db == "!") {
        write_raw(s.day, "not gzip");
      } else {
        snapshot(s.day, s.db);
      }
    }
    std::string log = c.log;
    // 9 is the length of "{archive}", so only that placeholder is replaced by the real folder
    // path.
    if (auto at = log.find("{archive}"); at != std::string::npos) {
      log.replace(at, 9, archive_.string());
    }
    EXPECT_EQ(run(), log);
    EXPECT_EQ(sent(), c.sent);
    // The gate is asked once per run, even when the run then sends nothing, as in the
    // empty-archive case.
    EXPECT_EQ(site_.requests_to("/api/app/uploads").size(), 1u) << "one gate request";
    if (c.through) {
      EXPECT_NE(state_text().find(*c.through), std::string::npos) << state_text();
    } else {
      EXPECT_FALSE(state_written());
    }
  }
}

// The first part upload of each run gets the case's answer. The check covers whether that part is
// recorded and refused, whether the run goes on to the second part and closes the day, and whether
// a 401 signs the user out. A second run, answered normally, must then send exactly what the first
// run left.
TEST_F(UploadRunTest, EachAnswerOfThePartUpload) {
  // 64 << 20 is 67108864 and "| 1" adds one byte, so this body is one byte over
  // MAX_SITE_ANSWER_BYTES.
  const std::string too_long(std::size_t{64} << 20 | 1, ' ');
  struct Case {
    const char* name;
    Reply first;  // the answer to the first part; the rest get the default
    std::string log;
    bool first_recorded, first_refused, second_sent, day_closed, signed_out;
  };
  const std::string where = "uploads 2025-03-09 characters/Ann-Realm: ";
  // Columns: recorded, refused, second part sent, day closed, signed out. Only 200, 400 and 413
  // let the run go on. 401 also removes the account file and raises a signed-out event. 403 stops
  // with nothing in the log.
  const Case cases[] = {
      {"200", Reply{200, "{}"}, "", true, false, true, true, false},
      {"400", Reply{400}, where + "400\n", true, true, true, true, false},
      {"413", Reply{413}, where + "413\n", true, true, true, true, false},
      {"401", Reply{401}, "", false, false, false, false, true},
      {"403", Reply{403}, "", false, false, false, false, false},
      {"429", Reply{429}, "uploads: quorvane.app asked to wait, trying again next time\n", false,
       false, false, false, false},
      {"500", Reply{500}, where + "500\n", false, false, false, false, false},
      {"an answer past the cap", Reply{200, too_long},
       where + "response body is larger than 67108864 bytes\n", false, false, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive_);
    sign_in();
    site_.clear_uploads();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    snapshot(YESTERDAY, db_with({{"Ann-Realm", 1}}));
    // The flag is shared and atomic because the upload handler can be called from the site's own
    // thread; exchange(true) returns false only on the first upload.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    site_.on_upload([answered, first = c.first](const FakeSite::ReceivedUpload& upload) {
      if (answered->exchange(true)) return FakeSite::answer_by_digest(upload);
      return first;
    });
    std::vector<std::string> expected_sent{"2025-03-09 characters/Ann-Realm"};
    if (c.second_sent) expected_sent.push_back("2025-03-09 settings");
    EXPECT_EQ(run(), c.log);
    EXPECT_EQ(sent(), expected_sent);
    // No state file counts as an empty string, so every find below reports false.
    const std::string state = state_written() ? state_text() : "";
    EXPECT_EQ(state.find("Ann-Realm") != std::string::npos, c.first_recorded) << state;
    EXPECT_EQ(state.find(R"("refused":true)") != std::string::npos, c.first_refused) << state;
    EXPECT_EQ(state.find(R"("through":"2025-03-09")") != std::string::npos, c.day_closed) << state;
    EXPECT_EQ(fs::exists(account_.account_path), !c.signed_out);
    EXPECT_EQ(events(), c.signed_out ? std::vector<std::string>{
                                           R"(signin-changed {"signedIn":false,"email":null,"battletag":null})"}
                                     : std::vector<std::string>{});

    // The next run, with the site taking everything, sends what was left and only that: a
    // refused part stays refused until its content changes.
    sign_in();
    site_.on_upload(FakeSite::answer_by_digest);
    EXPECT_EQ(run(), "");
    std::vector<std::string> rest;
    // A refused part is not offered again, because its digest is recorded. Only parts that were
    // never recorded are expected here.
    if (!c.first_recorded) rest.push_back("2025-03-09 characters/Ann-Realm");
    if (!c.second_sent) rest.push_back("2025-03-09 settings");
    EXPECT_EQ(sent(), rest);
  }
}

// A refused digest blocks re-sending until the content changes.
TEST_F(UploadRunTest, ARefusedPartIsSentAgainOnceItChanges) {
  site_.on_upload([](const FakeSite::ReceivedUpload&) { return Reply{400}; });
  snapshot(TWO_DAYS_AGO, R"({"settings":1})");
  EXPECT_EQ(run(), "uploads 2025-03-08 settings: 400\n");
  site_.on_upload(FakeSite::answer_by_digest);
  snapshot(YESTERDAY, R"({"settings":1})");
  EXPECT_EQ(run(), "");
  // This sent() call also counts the refused upload from the first run, since uploads were not
  // cleared in between. A size of 1 therefore means the second run, with the same content on a new
  // day, sent nothing.
  EXPECT_TRUE(sent().size() == 1) << "the refused content is not offered again";
  snapshot(TODAY, R"({"settings":2})");
  EXPECT_EQ(run(), "");
  EXPECT_EQ(sent(), std::vector<std::string>{"2025-03-10 settings"});
  // After the changed content is accepted, the record loses its "refused" key, because that key is
  // written only when true.
  EXPECT_EQ(state_text().find("refused"), std::string::npos) << state_text();
}

// 301 character parts against a budget of 300 per run.
TEST_F(UploadRunTest, ThreeHundredPartsARunTheRestNextTime) {
  std::string characters;
  for (int i = 0; i < 301; ++i) {
    char name[16];
    // Zero-padded names make byte order match numeric order, so C299 is the 300th part sent and
    // C300 is left over.
    std::snprintf(name, sizeof name, "C%03d", i);
    characters += std::string(i ? "," : "") + "\"" + name + "\":" + std::to_string(i);
  }
  snapshot(YESTERDAY, R"({"characters":{)" + characters + "}}");
  EXPECT_EQ(run(), "");
  const auto first = sent();
  ASSERT_EQ(first.size(), UPLOAD_BUDGET);
  EXPECT_EQ(first.back(), "2025-03-09 characters/C299");
  // The day has a part not handled, so "through" stays null even though the day lies before today.
  EXPECT_NE(state_text().find(R"("through":null)"), std::string::npos) << "the day is not done";

  EXPECT_EQ(run(), "");
  EXPECT_EQ(sent(), std::vector<std::string>{"2025-03-09 characters/C300"});
  EXPECT_NE(state_text().find(R"("through":"2025-03-09")"), std::string::npos);
}

// Each of the two caps is checked on its own, with no request made when a part is over it.
TEST_F(UploadRunTest, SizeCaps) {
  // Random bytes as hexadecimal text compress to about half: 9,000,000 of them stay under the
  // first cap and over the second.
  std::string noise;
  // 4 × 1,125,000 random bytes become 9,000,000 hex characters.
  for (int i = 0; i < 4; ++i) noise += base::hex_lower(std::span<const std::uint8_t>(
                                  reinterpret_cast<const std::uint8_t*>(base::random_bytes(1'125'000).data()),
                                  1'125'000));
  const std::string noise_json = "\"" + noise + "\"";
  const std::size_t noise_gzipped = base::gzip_bytes(noise_json)->size();
  // The test guards its own premise: if the noise compressed under the cap, the third case would
  // test nothing.
  ASSERT_GT(noise_gzipped, MAX_COMPRESSED_PART_BYTES);

  struct Case {
    const char* name;
    std::size_t json_bytes;  // of a string of 'a's, quotes included
    bool noisy;
    std::string log;
    bool requested;
  };
  const Case cases[] = {
      {"at the cap", MAX_PART_BYTES, false, "", true},
      {"one byte over", MAX_PART_BYTES + 1, false,
       "uploads 2025-03-09 big: 25000001 bytes, too large\n", false},
      {"too large compressed", 0, true,
       "uploads 2025-03-09 big: " + std::to_string(noise_gzipped) +
           " bytes compressed, too large\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive_);
    // Quotes count toward json_bytes. At MAX_PART_BYTES the value has 24,999,998 'a's and the part
    // text is exactly 25,000,000 bytes.
    const std::string value = c.noisy ? noise_json : "\"" + std::string(c.json_bytes - 2, 'a') + "\"";
    snapshot(YESTERDAY, R"({"big":)" + value + "}");
    EXPECT_EQ(run(), c.log);
    EXPECT_EQ(sent(), c.requested ? std::vector<std::string>{"2025-03-09 big"}
                                  : std::vector<std::string>{});
    const std::string state = state_text();
    // Whether sent or refused here, the part is recorded with the digest of its text, so an
    // oversized part is not retried until it changes.
    EXPECT_NE(state.find(R"("big":{"day":"2025-03-09","digest":")" + sha(value)), std::string::npos);
    EXPECT_EQ(state.find(R"("refused":true)") != std::string::npos, !c.requested) << state;
  }
}

// Sign-in, the manifest switch and the gate's answer are all checked before any part is sent.
TEST_F(UploadRunTest, NoUploadsWithoutSignInSwitchOrOpenGate) {
  struct Case {
    const char* name;
    bool signed_in;
    bool feature;
    Reply gate;
    std::string log;
    bool gate_asked;
    bool signed_out;
  };
  // Only a gate body of {"enabled":true} opens uploads. A string "true", false, a missing key and
  // a non-JSON body all stay closed with nothing in the log. A 500 is logged, and a 401 signs out.
  const Case cases[] = {
      {"open", true, true, Reply{200, R"({"enabled":true})"}, "", true, false},
      {"signed out", false, true, Reply{200, R"({"enabled":true})"}, "", false, false},
      {"switch off", true, false, Reply{200, R"({"enabled":true})"}, "", false, false},
      {"enabled as text", true, true, Reply{200, R"({"enabled":"true"})"}, "", true, false},
      {"enabled false", true, true, Reply{200, R"({"enabled":false})"}, "", true, false},
      {"no such key", true, true, Reply{200, R"({"on":true})"}, "", true, false},
      {"not JSON", true, true, Reply{200, "enabled"}, "", true, false},
      {"gate 500", true, true, Reply{500}, "uploads switch: 500\n", true, false},
      {"gate 401", true, true, Reply{401}, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive_);
    snapshot(YESTERDAY, R"({"settings":1})");
    site_.server().clear_log();
    if (c.signed_in) {
      sign_in();
    } else {
      // With no account file the run stops before asking the gate, so gate_asked is false for this
      // case.
      fs::remove(account_.account_path);
    }
    features_.archive_uploads = c.feature;
    site_.on_upload_gate(c.gate);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    EXPECT_EQ(run(), c.log);
    EXPECT_EQ(site_.requests_to("/api/app/uploads").size(), c.gate_asked ? 1u : 0u);
    // Uploads happen only in the "open" case, and only then is a state file written.
    const bool open = c.log.empty() && c.gate_asked && !c.signed_out &&
                      c.gate.body == R"({"enabled":true})";
    EXPECT_EQ(sent().size(), open ? 1u : 0u);
    EXPECT_EQ(state_written(), open);
    EXPECT_EQ(events().size(), c.signed_out ? 1u : 0u);
    // The account file must survive every case except the gate's 401, which removes it.
    EXPECT_EQ(c.signed_in && fs::exists(account_.account_path), c.signed_in && !c.signed_out);
  }
}

// The account points at a second fake site whose gate answers past the size cap. The failure is
// logged as "uploads switch", and nothing is sent or written.
TEST_F(UploadRunTest, AGateThatCannotBeReachedIsReported) {
  FakeSite elsewhere;
  const std::string dead = elsewhere.base_url();
  account_.site_base_url = dead;
  ASSERT_TRUE(account::save_account(account_, {"token-1", "p@example.org", "P#1", 1, dead}));
  elsewhere.server().on("GET", "/api/app/uploads", [](const test::LoggedRequest&) {
    return Reply{200, std::string(std::size_t{64} << 20 | 1, ' ')};
  });
  snapshot(YESTERDAY, R"({"settings":1})");
  EXPECT_EQ(run(), "uploads switch: response body is larger than 67108864 bytes\n");
  EXPECT_TRUE(elsewhere.uploads().empty());
  EXPECT_FALSE(state_written());
}

// The application asks the add-on manifest, which the fake site serves from the same origin.
TEST_F(UploadRunTest, TheManifestSwitchFromTheSiteOrigin) {
  addons::ManifestCache cache{clock_};
  auto client = std::make_shared<const addons::AddonsClient>(
      addons::DownloadHosts{"quorvane.app", "", "", site_.base_url()});
  context_.manifest_features = [&]() {
    return addons::fetch_manifest_features(runtime_, cache, client,
                                           site_.downloads().manifest_url());
  };
  snapshot(YESTERDAY, R"({"settings":1})");
  // With the archive switch off, the first run never asks the gate.
  site_.downloads().set_features(false, true);
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(site_.requests_to("/api/app/uploads").empty());
  // The cache is cleared so the next run fetches the manifest again and sees the switch now turned
  // on.
  runtime_.run_sync(cache.forget(site_.downloads().manifest_url()));
  site_.downloads().set_features(true, false);
  EXPECT_EQ(run(), "");
  EXPECT_EQ(sent(), std::vector<std::string>{"2025-03-09 settings"});
}

}  // namespace
}  // namespace quorvane::uploads
