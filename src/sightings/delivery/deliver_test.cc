/*
 * Runs deliver_sightings end to end against a fake site that serves GET and POST on
 * /api/app/sightings, with the runtime clock started at NOW and a temporary archive folder. The
 * fixture installs a ledger text check, so every save made during a run is compared with a fresh
 * ledger_text of the same ledger, and TearDown fails the test if any differed. Each test stores a
 * starting ledger, calls run() one or more times, then reads back the ledger and the logged upload
 * bodies. It checks the outcome, status word, time windows, sent checkpoints and synced sequence.
 * Upload answers come from a per-test policy set with answer_uploads; without one, every fact is
 * accepted.
 */
#include "sightings/delivery/deliver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/gzip.h"
#include "base/json.h"
#include "net/http_client.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "sightings/delivery/batches.h"
#include "sightings/digest.h"
#include "sightings/install_key.h"
#include "sightings/ledger.h"
#include "sightings/ledger_cache.h"
#include "sightings/stream_key.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;
using base::Value;
using namespace std::chrono_literals;
using enum DeliveryOutcome;

// Serves as the default `now` of every run and as the manual clock's starting time, so both agree
// unless a test passes a later `now`.
constexpr std::uint64_t NOW = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
// Account id of every session; together with INSTALL it forms DELIVERY, the key of the delivery
// state the tests read.
constexpr const char* ACCOUNT = "0123456789abcdef0123456789abcdef";
// Stream ids; each upload body carries its stream's id in the `install` field, which is how the
// tests tell batches apart.
constexpr const char* ID_A = "aaaaaaaaaaaaaaaa";
constexpr const char* ID_B = "bbbbbbbbbbbbbbbb";
// Status answer that turns delivery on; the run then keeps it for twelve hours, as the first test
// checks.
constexpr const char* ON =
    R"({"enabled":true,"receipts":true,"firstDrop":true,"discoveries":true})";
// Status answer with enabled false but enough true: only discovery streams are sent, and the
// answer is kept for seven days.
constexpr const char* ENOUGH =
    R"({"enabled":false,"enough":true,"receipts":true,"firstDrop":true,"discoveries":true})";

// Inputs built by run() never set `game`, so the install key here matches the one the run derives.
const std::string INSTALL = install_key(std::nullopt);
// Key of this account's entry in `ledger.delivery`, the install key and account joined by a slash.
const std::string DELIVERY = INSTALL + "/" + ACCOUNT;

// Vendor record whose ledger key has the form "vendor|<npc>|5"; a different npc gives a different
// record.
Value vendor(int npc) {
  return Value(base::Map{{"item", Value(5)}, {"k", Value("vendor")}, {"npc", Value(npc)}});
}

// Record kind used by discovery streams.
Value item(int id) {
  return Value(base::Map{{"item", Value(id)}, {"k", Value("item")}});
}

// Client facts shared by every stream built here; tests that need differing clients add a
// "version" member.
Value client() {
  return Value(
      base::Map{{"build", Value("1")}, {"locale", Value("enUS")}, {"ruleset", Value("r")}});
}

// Regular stream with seq 9 and `records` vendor facts whose npcs count up from `first`; after a
// settled run, `synced` holds this 9 for the stream id.
SightingStream regular(int records, const char* id = ID_A, int first = 1) {
  SightingStream s;
  s.seq = 9;
  s.id = id;
  s.source = std::string(SOURCE_QUORVANE);
  s.client = client();
  for (int i = 0; i < records; ++i) s.facts.push_back(vendor(first + i));
  return s;
}

// Discovery stream of item records 1..records; its stream key ends in ":collector", as one test
// asserts.
SightingStream finds(int records, const char* id = ID_A) {
  SightingStream s = regular(0, id);
  s.discovery = true;
  for (int i = 0; i < records; ++i) s.facts.push_back(item(i + 1));
  return s;
}

// Key under which the ledger files this stream's sent checkpoints, queue and rejections.
std::string key_of(const SightingStream& s) {
  return stream_key(INSTALL, s);
}

// The site's receipt for a batch body: every position but `rejected` accepted.
std::string receipt_for(const Value& body, std::vector<std::size_t> rejected = {}) {
  const std::size_t n = body.get_list("facts")->size();
  std::string positions;
  // Joins the positions with commas and no leading comma.
  for (std::size_t i : rejected) positions += (positions.empty() ? "" : ",") + std::to_string(i);
  return R"({"accepted":)" + std::to_string(n - rejected.size()) + R"(,"batchId":)" +
         base::to_json(*body.get("batchId")) + R"(,"rejected":)" + std::to_string(rejected.size()) +
         R"(,"rejectedIndexes":[)" + positions + "]}";
}

// Shared state for the delivery tests; the server handler and the ledger hook run outside the test
// thread, so the members they touch are guarded by mutex_.
class Deliver : public ::testing::Test {
 protected:
  using Policy = std::function<test::Reply(const Value& body)>;

  void SetUp() override {
    // Every save of every run here is also checked against a fresh write of the same ledger.
    set_ledger_text_check([this](const SightingsLedger& l, const std::string& text) {
      std::lock_guard lock(mutex_);
      ++checked_saves_;
      if (text != ledger_text(l)) ++stale_saves_;
    });
    // Default status answer; tests that need another one register the route again after this.
    site_.on("GET", "/api/app/sightings", test::Reply{200, ON});
    site_.on("POST", "/api/app/sightings", [this](const test::LoggedRequest& request) {
      // Upload bodies may be gzip-compressed, inflated with a 64 MiB cap; if inflating fails, the
      // raw bytes are parsed, and an unparseable body gets a 500.
      auto text = base::gunzip_bytes(request.body, std::size_t{64} << 20);
      auto body = base::parse_json(text ? *text : request.body);
      if (!body) return test::Reply{500, "unreadable"};
      std::lock_guard lock(mutex_);
      // Every readable body is logged before the policy answers, so bodies() also includes uploads
      // the site refused.
      bodies_.push_back(*body);
      return policy_ ? policy_(*body) : test::Reply{200, receipt_for(*body)};
    });
  }

  // Removes the hook before the check, so nothing saved later counts against this test.
  void TearDown() override {
    set_ledger_text_check({});
    EXPECT_EQ(stale_saves_, 0u) << "of " << checked_saves_ << " saves";
  }

  // Replaces the upload policy under the lock, because the server handler reads it from its own
  // thread.
  void answer_uploads(Policy policy) {
    std::lock_guard lock(mutex_);
    policy_ = std::move(policy);
  }
  // Returns a copy taken under the lock, so callers can index it while uploads continue.
  std::vector<Value> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

  // Builds inputs for one run against the fake server with token "tok", leaving `game` and
  // `imports` at their defaults, and blocks until the task finishes.
  DeliveryOutcome run(std::vector<SightingStream> streams, std::uint64_t now = NOW,
                      std::function<bool()> same_user = {}) {
    DeliveryInputs in;
    in.streams = std::move(streams);
    in.session = account::ApiSession{site_.base_url(), "tok", *net::http_client(), ACCOUNT};
    in.archive = archive_;
    in.still_same_user = std::move(same_user);
    in.now = now;
    // Long enough for a 2000-record batch on a loaded machine under the sanitizers; the "too slow"
    // answers below wait twice as long.
    in.options.status_timeout = 3s;
    in.options.upload_timeout = 3s;
    return runtime_.run_sync(deliver_sightings(runtime_, std::move(in)));
  }

  // On a read failure, records the failure and returns an empty ledger, so later expectations fail
  // instead of dereferencing a missing value.
  SightingsLedger ledger() {
    auto loaded = read_sightings_ledger(archive_);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? std::move(*loaded) : SightingsLedger{};
  }
  // Uses operator[], so a missing entry reads as a default Delivery rather than failing.
  Delivery state() { return ledger().delivery[DELIVERY]; }

  // Stores a ledger whose delivery state is `state`.
  void store(Delivery state, SightingsLedger ledger = {}) {
    ledger.secret = new_ledger_secret();
    ledger.delivery[DELIVERY] = std::move(state);
    ASSERT_TRUE(save_sightings_ledger(archive_, ledger).has_value());
  }
  // A state whose "on" answer still holds, so a run sends without asking.
  static Delivery on_state() {
    Delivery d;
    d.first_drop = true;
    d.on_until = NOW + 100;
    return d;
  }
  // A wanted time three hours old: with it, a run with nothing to send makes no request, while a
  // ledger without it asks the site.
  static SightingsLedger fresh_wanted() {
    SightingsLedger l;
    l.wanted_at = NOW - 3 * 3600;
    return l;
  }

  // Counts only requests to the sightings path, so other requests the run makes do not affect the
  // numbers.
  std::size_t count(std::string_view method) {
    std::size_t n = 0;
    for (const auto& r : site_.requests())
      n += r.method == method && r.path == "/api/app/sightings";
    return n;
  }

  // Removing the archive makes the next run start with no ledger; the GET route is left as it was,
  // so looping tests register theirs after reset.
  void reset() {
    fs::remove_all(archive_);
    site_.clear_log();
    std::lock_guard lock(mutex_);
    bodies_.clear();
    policy_ = {};
  }

  test::TempDir dir_;
  fs::path archive_ = dir_.path() / "archive";
  test::FakeServer site_;
  // The runtime's clock starts at NOW, the same instant the inputs default to.
  runtime::Runtime runtime_{std::make_shared<runtime::ManualClock>(NOW)};
  std::mutex mutex_;
  std::vector<Value> bodies_;
  Policy policy_;
  std::size_t checked_saves_ = 0;  // under mutex_
  std::size_t stale_saves_ = 0;    // under mutex_
};

// The first run has no stored state, so it asks, sends all three records and stores the
// twelve-hour "on" window; the second run falls inside that window.
TEST_F(Deliver, NewStateAsksTheSiteSendsAndTrustsTheAnswerForTwelveHours) {
  const SightingStream s = regular(3);
  EXPECT_EQ(run({s}), Normal);
  EXPECT_EQ(count("GET"), 1u);
  EXPECT_EQ(count("POST"), 1u);

  SightingsLedger l = ledger();
  const Delivery& d = l.delivery[DELIVERY];
  EXPECT_TRUE(d.first_drop);
  // 43,200 seconds is twelve hours from the answer.
  EXPECT_EQ(d.on_until, NOW + 43'200);
  EXPECT_EQ(d.enough_until, 0u);
  EXPECT_EQ(d.last_accepted, NOW);
  EXPECT_EQ(d.last_regular, key_of(s));
  EXPECT_TRUE(d.pending.empty());
  EXPECT_EQ(d.status, "ready");
  EXPECT_EQ(l.sent[key_of(s)].size(), 3u);
  // The synced entry is keyed "<install>:<id>" and holds the stream's seq once every record is
  // settled.
  EXPECT_EQ(l.synced[INSTALL + ":" + ID_A], 9u);

  site_.clear_log();
  // An hour later, inside the window: no status request, and of four records only the fourth, not
  // yet in `sent`, is posted.
  EXPECT_EQ(run({regular(4)}, NOW + 3600), Normal);
  EXPECT_EQ(count("GET"), 0u);
  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(bodies()[1].get_list("facts")->size(), 1u);  // only the new record
}

TEST_F(Deliver, EnoughSendsOnlyDiscoveries) {
  site_.on("GET", "/api/app/sightings", test::Reply{200, ENOUGH});
  // The regular stream is gathered but not posted; only the discovery stream's batch goes out.
  EXPECT_EQ(run({regular(2, ID_A), finds(3, ID_B)}), Discoveries);
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(*bodies()[0].get("discovery"), Value(true));
  const Delivery d = state();
  // 604,800 seconds is seven days.
  EXPECT_EQ(d.enough_until, NOW + 604'800);
  EXPECT_EQ(d.status, "discoveries");
}

TEST_F(Deliver, StatusAnswersThatEndTheRun) {
  struct Case {
    const char* name;
    test::Reply reply;
    DeliveryOutcome outcome;
    const char* word;
  } cases[] = {
      {"off",
       {200, R"({"enabled":false,"receipts":true,"firstDrop":true,"discoveries":true})"},
       Off,
       "paused"},
      {"update", {200, R"({"update":true,"enabled":true})"}, UpdateRequired, "update"},
      {"no receipts",
       {200, R"({"enabled":true,"receipts":false,"firstDrop":true,"discoveries":true})"},
       Retry,
       "retry"},
      {"neither on nor enough",
       {200, R"({"enabled":"yes","receipts":true,"firstDrop":true,"discoveries":true})"},
       Retry,
       "retry"},
      {"signed out", {401, ""}, SignedOut, "signedOut"},
      {"server error", {503, ON}, Retry, "retry"},
      {"not json", {200, "enabled"}, Retry, "retry"},
      {"dropped", {.status = 200, .chunks = {"{\"enab"}, .break_off = true}, Retry, "retry"},
      {"too slow", {.status = 200, .body = ON, .delay = 6s}, Retry, "retry"},
  };
  // Each case starts with an empty archive and a state whose on_until lies in the future but lacks
  // first_drop, so the run must ask first.
  for (const auto& c : cases) {
    reset();
    site_.on("GET", "/api/app/sightings", c.reply);
    Delivery before;
    before.on_until = NOW + 100;  // not trusted: no site state applied yet
    store(before);
    EXPECT_EQ(run({regular(2)}), c.outcome) << c.name;
    EXPECT_EQ(count("POST"), 0u) << c.name;
    const Delivery d = state();
    EXPECT_EQ(d.status, c.word) << c.name;
    // Off, SignedOut and UpdateRequired clear the stored on_until; the other answers keep it
    // unchanged.
    const bool clears_on =
        c.outcome == Off || c.outcome == SignedOut || c.outcome == UpdateRequired;
    EXPECT_EQ(d.on_until, clears_on ? 0u : NOW + 100) << c.name;
    // Only Off opens the six-hour window (21,600 seconds).
    EXPECT_EQ(d.off_until, c.outcome == Off ? NOW + 21'600 : 0u) << c.name;
  }
}

TEST_F(Deliver, OffMeansNoRequestForSixHours) {
  site_.on("GET", "/api/app/sightings", test::Reply{200, R"({"enabled":false})"});
  EXPECT_EQ(run({regular(2)}), Off);
  site_.clear_log();
  // One second before the six-hour window ends, the run returns Off without any request.
  EXPECT_EQ(run({regular(2)}, NOW + 21'599), Off);
  EXPECT_TRUE(site_.requests().empty());
  // At exactly NOW + 21,600 the window has ended, so the run asks again.
  EXPECT_EQ(run({regular(2)}, NOW + 21'600), Off);  // asks again, and is told off again
  EXPECT_EQ(count("GET"), 1u);
}

TEST_F(Deliver, NothingToSendAsksOnlyWhenTheWantedListIsDue) {
  store(Delivery{}, fresh_wanted());
  // A fresh wanted time and no streams: the run neither asks nor posts and reports "idle".
  EXPECT_EQ(run({}), Normal);
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(state().status, "idle");

  reset();
  // Without a stored ledger the wanted list is due, so the run asks once, stores first_drop from
  // ON, and still posts nothing.
  EXPECT_EQ(run({}), Normal);
  EXPECT_EQ(count("GET"), 1u);
  EXPECT_EQ(count("POST"), 0u);
  EXPECT_TRUE(state().first_drop);
}

TEST_F(Deliver, EverythingPausedEndsWithoutARequest) {
  Delivery paused;
  // A regular pause one second in the future covers the only stream gathered, so the run ends
  // Paused with no request.
  paused.regular_pause = NOW + 1;
  store(paused);
  EXPECT_EQ(run({regular(2)}), Paused);
  EXPECT_EQ(state().status, "paused");

  // The ledger's legacy pause is a floor of every state's regular pause.
  reset();
  SightingsLedger legacy;
  legacy.paused_until = NOW + 50;
  store(Delivery{}, legacy);
  EXPECT_EQ(run({regular(2)}), Paused);
  EXPECT_TRUE(site_.requests().empty());
  // The ledger-wide pause was copied into this state's regular pause.
  EXPECT_EQ(state().regular_pause, NOW + 50);
}

TEST_F(Deliver, TurnsContinueAfterTheStreamLastServed) {
  const SightingStream a = regular(1, ID_A);
  const SightingStream b = regular(1, ID_B);
  const SightingStream c = regular(1, "cccccccccccccccc");
  Delivery d = on_state();
  // The rotation resumes after b: c is served first, then a, then b.
  d.last_regular = key_of(b);
  store(d);
  EXPECT_EQ(run({a, b, c}), Normal);
  ASSERT_EQ(bodies().size(), 3u);
  EXPECT_EQ(*bodies()[0].get_string("install"), "cccccccccccccccc");
  EXPECT_EQ(*bodies()[1].get_string("install"), ID_A);
  // b was the last stream served in rotation order, so last_regular ends where it began.
  EXPECT_EQ(state().last_regular, key_of(b));

  // The last stream of the group served: no rotation. Discoveries go first.
  reset();
  d.last_regular = key_of(c);
  store(d);
  // c is the last gathered regular stream, so the order starts again at a, after the discovery
  // stream.
  EXPECT_EQ(run({a, c, finds(1, ID_B)}), Normal);
  ASSERT_EQ(bodies().size(), 3u);
  EXPECT_EQ(*bodies()[0].get_string("install"), ID_B);
  EXPECT_EQ(*bodies()[1].get_string("install"), ID_A);
}

TEST_F(Deliver, SpentBudgetLeavesTheRestForTheNextRun) {
  store(on_state());
  // One record over the budget: 40,000 records go out in 20 posts, and the run stops with
  // BudgetSpent.
  EXPECT_EQ(run({regular(40'001)}), BudgetSpent);
  EXPECT_EQ(bodies().size(), 20u);
  SightingsLedger l = ledger();
  EXPECT_EQ(l.sent[key_of(regular(0))].size(), 40'000u);
  EXPECT_EQ(l.delivery[DELIVERY].status, "pending");
  // One record remains unsent, so the stream's seq is not recorded as synced.
  EXPECT_FALSE(l.synced.contains(INSTALL + ":" + ID_A));
}

TEST_F(Deliver, QueueOfAStreamNoLongerGatheredIsStillSentAsDiscoveries) {
  const SightingStream gone = finds(2, ID_B);
  const std::string key = key_of(gone);
  // Confirms the key has the discovery form, because the run cannot learn the kind from a gathered
  // stream.
  ASSERT_TRUE(key.ends_with(":collector"));
  Delivery d = on_state();
  // The queued batch was built ten seconds ago, well before it expires.
  d.pending[key] = {build_batch(gone, changed_records(gone.facts, nullptr), NOW - 10)};
  store(d);
  EXPECT_EQ(run({}), Normal);
  ASSERT_EQ(bodies().size(), 1u);
  SightingsLedger l = ledger();
  EXPECT_EQ(l.sent[key].size(), 2u);
  EXPECT_EQ(l.delivery[DELIVERY].last_discovery, key);
  EXPECT_TRUE(l.delivery[DELIVERY].pending.empty());
}

TEST_F(Deliver, RecordRejectedUnderItsFingerprintKeepsTheStreamUnsettled) {
  const SightingStream a = regular(3, ID_A);
  const SightingStream b = regular(2, ID_B);
  store(on_state());
  // Position 1 of the ID_A batch is rejected; every record of ID_B is accepted.
  answer_uploads([](const Value& body) {
    const bool first = *body.get_string("install") == ID_A;
    return test::Reply{
        200, receipt_for(body, first ? std::vector<std::size_t>{1} : std::vector<std::size_t>{})};
  });
  EXPECT_EQ(run({a, b}), Rejected);
  SightingsLedger l = ledger();
  EXPECT_EQ(l.delivery[DELIVERY].status, "rejected");
  EXPECT_EQ(l.delivery[DELIVERY].rejected[key_of(a)].size(), 1u);
  // A rejected record keeps ID_A unsettled, while the fully accepted ID_B records its seq.
  EXPECT_FALSE(l.synced.contains(INSTALL + ":" + ID_A));
  EXPECT_EQ(l.synced[INSTALL + ":" + ID_B], 9u);

  // Not offered again while unchanged.
  site_.clear_log();
  // The unchanged rejected record is not offered again, and the other records are already in
  // `sent`, so nothing is posted.
  EXPECT_EQ(run({a, b}), Rejected);
  EXPECT_EQ(count("POST"), 0u);
}

TEST_F(Deliver, UploadAnswersThatStopAStream) {
  // Start of the next UTC day: NOW / 86,400 = 19,675 whole days, 19,675 × 86,400 = 1,699,920,000,
  // plus 86,400 gives 1,700,006,400.
  const std::uint64_t midnight = NOW / 86'400 * 86'400 + 86'400;
  struct Case {
    const char* name;
    test::Reply reply;
    DeliveryOutcome outcome;
    const char* word;
  } cases[] = {
      {"rate limited", {429, ""}, Paused, "paused"},
      {"signed out", {401, ""}, SignedOut, "signedOut"},
      {"update", {403, R"({"error":{"code":"update_required"}})"}, UpdateRequired, "update"},
      {"forbidden", {403, ""}, Off, "paused"},
      {"other 400", {400, R"({"error":{"code":"slow_down"}})"}, Retry, "retry"},
      {"server error", {500, ""}, Retry, "retry"},
      {"bad receipt",
       {200, R"({"batchId":"x","accepted":2,"rejected":0,"rejectedIndexes":[]})"},
       Retry,
       "retry"},
      {"dropped", {.status = 200, .chunks = {"{\"batchId\""}, .break_off = true}, Retry, "retry"},
      {"too slow", {.status = 200, .body = "{}", .delay = 6s}, Retry, "retry"},
  };
  for (const auto& c : cases) {
    reset();
    store(on_state());
    const test::Reply reply = c.reply;
    // Every upload gets the same reply, so the single batch of two records fails the same way in
    // each case.
    answer_uploads([reply](const Value&) { return reply; });
    EXPECT_EQ(run({regular(2)}), c.outcome) << c.name;
    SightingsLedger l = ledger();
    const Delivery& d = l.delivery[DELIVERY];
    EXPECT_EQ(d.status, c.word) << c.name;
    // The batch stays queued, unchanged, with its id.
    ASSERT_EQ(d.pending.size(), 1u) << c.name;
    EXPECT_EQ(d.pending.begin()->second.front().body.get("batchId")->as_string(),
              bodies().front().get("batchId")->as_string())
        << c.name;
    EXPECT_TRUE(l.sent.empty()) << c.name;
    // Only a 429 pauses regular streams, until the next UTC midnight.
    EXPECT_EQ(d.regular_pause, c.outcome == Paused ? midnight : 0u) << c.name;
    EXPECT_EQ(d.off_until, c.outcome == Off ? NOW + 21'600 : 0u) << c.name;
    const bool clears_on =
        c.outcome == Off || c.outcome == SignedOut || c.outcome == UpdateRequired;
    EXPECT_EQ(d.on_until, clears_on ? 0u : NOW + 100) << c.name;
  }
}

TEST_F(Deliver, RateLimitPausesOnlyThatKindOfStream) {
  store(on_state());
  answer_uploads([](const Value& body) {
    // Only bodies without a "discovery" member are refused with 429.
    if (body.get("discovery") == nullptr) return test::Reply{429, ""};
    return test::Reply{200, receipt_for(body)};
  });
  // ID_A's batch hits the limit, so ID_B is not offered; the 300 finds still go out as two
  // batches.
  EXPECT_EQ(run({regular(1, ID_A), regular(1, ID_B), finds(300)}), Paused);
  // Discoveries: two batches; regular streams: the first one only.
  EXPECT_EQ(bodies().size(), 3u);
  const Delivery d = state();
  // Discovery streams are not paused by a limit hit on regular ones.
  EXPECT_EQ(d.discovery_pause, 0u);
  EXPECT_EQ(d.regular_pause, NOW / 86'400 * 86'400 + 86'400);
}

TEST_F(Deliver, WholeRejectionAndTooLarge) {
  store(on_state());
  // A 400 with code invalid_request rejects the whole batch.
  answer_uploads([](const Value&) {
    return test::Reply{400, R"({"error":{"code":"invalid_request"}})"};
  });
  const SightingStream s = regular(3);
  EXPECT_EQ(run({s}), Rejected);
  SightingsLedger l = ledger();
  // All three records are filed as rejected; nothing stays queued, and no acceptance time is
  // recorded.
  EXPECT_EQ(l.delivery[DELIVERY].rejected[key_of(s)].size(), 3u);
  EXPECT_TRUE(l.delivery[DELIVERY].pending.empty());
  EXPECT_FALSE(l.delivery[DELIVERY].last_accepted.has_value());

  // 413 splits until single records, which are rejected whole.
  reset();
  store(on_state());
  answer_uploads([](const Value& body) {
    // Any batch of more than one record is too large, and the record with npc 2 is too large even
    // alone.
    if (body.get_list("facts")->size() > 1) return test::Reply{413, ""};
    if (body.get_list("facts")->front() == vendor(2)) return test::Reply{413, ""};
    return test::Reply{200, receipt_for(body)};
  });
  EXPECT_EQ(run({s}), Rejected);
  // [1,2,3] -> [1] [2,3] -> [2] [3]
  EXPECT_EQ(bodies().size(), 5u);
  l = ledger();
  EXPECT_EQ(l.sent[key_of(s)].size(), 2u);
  EXPECT_EQ(l.delivery[DELIVERY].rejected[key_of(s)].size(), 1u);
  // Rejected records are filed under the record key, here npc 2 of item 5.
  EXPECT_TRUE(l.delivery[DELIVERY].rejected[key_of(s)].contains("vendor|2|5"));
}

TEST_F(Deliver, DamagedQueuedBatchRefusedAsTooLargeIsRejectedWhole) {
  Delivery d = on_state();
  const std::string key = key_of(regular(0));
  Batch damaged;
  // The body holds one fact while the checkpoints name three records, so body and checkpoints
  // disagree.
  damaged.body = Value(base::Map{{"batchId", Value(new_batch_id())},
                                 {"facts", Value(base::List{vendor(1)})},
                                 {"v", Value(1)}});
  damaged.checkpoints = {
      {"vendor|1|5", Value("a")}, {"vendor|2|5", Value("b")}, {"vendor|3|5", Value("c")}};
  damaged.created = NOW;
  d.pending[key] = {damaged};
  store(d);
  answer_uploads([](const Value&) { return test::Reply{413, ""}; });
  // The single-fact batch is refused as too large and cannot be split further; it is rejected
  // whole, and the run still ends Normal.
  EXPECT_EQ(run({}), Normal);
  const Delivery after = state();
  EXPECT_TRUE(after.pending.empty());
  const Checkpoints& rejected = after.rejected.at(key);
  // The record present in the body is fingerprinted from its fact.
  EXPECT_EQ(rejected.at("vendor|1|5"),
            sync_fingerprint(vendor(1), Value(), account::SITE_APP_VERSION));
  // A record named only in the checkpoints is fingerprinted from an empty value.
  EXPECT_EQ(rejected.at("vendor|3|5"),
            sync_fingerprint(Value(), Value(), account::SITE_APP_VERSION));
}

TEST_F(Deliver, ExpiredBatchCountsAsDeliveredAndAnUnstampedOneIsStamped) {
  const SightingStream s = regular(3);
  const auto changed = changed_records(s.facts, nullptr);
  Delivery d = on_state();
  // Created exactly BATCH_EXPIRY_SECS ago, so it counts as expired at NOW.
  Batch old = build_batch(s, std::span(changed).first(2), NOW - BATCH_EXPIRY_SECS);
  Batch unstamped = build_batch(s, std::span(changed).subspan(2), 0);
  unstamped.created = 0;
  d.pending[key_of(s)] = {old, unstamped};
  store(d);
  // Every upload fails with 500, so only expiry can move checkpoints into `sent`.
  answer_uploads([](const Value&) { return test::Reply{500, ""}; });

  EXPECT_EQ(run({}), Retry);
  ASSERT_EQ(bodies().size(), 1u);
  // Only the unstamped batch is posted; the expired one never reaches the site.
  EXPECT_EQ(bodies()[0].get("batchId")->as_string(), unstamped.body.get("batchId")->as_string());
  SightingsLedger l = ledger();
  const Delivery& after = l.delivery[DELIVERY];
  // The two expired records count as delivered even though none was accepted.
  EXPECT_EQ(l.sent[key_of(s)].size(), 2u);
  EXPECT_FALSE(after.last_accepted.has_value());
  // No upload succeeded, so neither an acceptance time nor a last regular stream is recorded.
  EXPECT_EQ(after.last_regular, "");
  ASSERT_EQ(after.pending.at(key_of(s)).size(), 1u);
  // The failed batch stays queued and now carries the run's time as its creation stamp.
  EXPECT_EQ(after.pending.at(key_of(s)).front().created, NOW);
}

TEST_F(Deliver, UnreadableLedgerIsLeftAloneAndRetried) {
  // Truncated JSON that cannot be read as a ledger.
  test::write_text(archive_ / "sightings-sent.json", "{\"secret\":");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({regular(1)}), Retry);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("sightings checkpoint: ", 0), 0u) << err;
  // The run leaves the unreadable file byte for byte as it was and makes no request.
  EXPECT_EQ(test::read_text(archive_ / "sightings-sent.json"), "{\"secret\":");
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(Deliver, AnotherUserBeforeTheSiteStateIsAppliedSavesNothing) {
  store(Delivery{});
  const std::string before = test::read_text(archive_ / "sightings-sent.json");
  // The user check fails before anything from the site is applied: the run ends Off without saving
  // or requesting anything.
  EXPECT_EQ(run({regular(1)}, NOW, [] { return false; }), Off);
  EXPECT_EQ(test::read_text(archive_ / "sightings-sent.json"), before);
  EXPECT_TRUE(site_.requests().empty());

  // Noticed in the upload loop: the run ends normally with the off window.
  int calls = 0;
  store(on_state());
  // The check passes five times and then fails, which the run notices during uploads.
  EXPECT_EQ(run({regular(1, ID_A), regular(1, ID_B)}, NOW, [&] { return ++calls < 6; }), Off);
  const Delivery d = state();
  // Noticing the change mid-run saves the off window, clears the on window and reports "paused".
  EXPECT_EQ(d.off_until, NOW + 21'600);
  EXPECT_EQ(d.on_until, 0u);
  EXPECT_EQ(d.status, "paused");
}

TEST_F(Deliver, CheckpointsUnderOlderKeyFormsFollowTheirStream) {
  SightingsLedger l = fresh_wanted();
  const SightingStream s = regular(2);
  const auto changed = changed_records(s.facts, nullptr);
  // Checkpoints filed under an older key form of the same stream.
  const std::string b = INSTALL + ":quorvane:" + ID_A + ":1:enUS";
  for (const auto& c : changed) l.sent[b][c.key] = c.checkpoint;
  store(on_state(), l);
  EXPECT_EQ(run({s}), Normal);
  // The records are already checkpointed, so nothing is posted.
  EXPECT_TRUE(bodies().empty());
  l = ledger();
  // The run moves the checkpoints under the current key and drops the old entry.
  EXPECT_FALSE(l.sent.contains(b));
  EXPECT_EQ(l.sent[key_of(s)].size(), 2u);
  EXPECT_EQ(l.synced[INSTALL + ":" + ID_A], 9u);
}

TEST_F(Deliver, QueuedCounterBatchesAreRequeuedAsTheSiteTakesThem) {
  SightingStream legacy = regular(0);
  // A vendor record plus a loot counter record from an older queued batch.
  legacy.facts = {
      vendor(1),
      Value(base::Map{{"from", Value("npc")},
                      {"id", Value(7)},
                      {"items", Value(base::Map{{"55", Value(base::List{Value(1), Value(2)})}})},
                      {"k", Value("loot")},
                      {"opens", Value(3)}})};
  Delivery d = on_state();
  Batch old;
  old.body = build_batch(regular(1), changed_records(regular(1).facts, nullptr), 1).body;
  old.body.as_map().set("facts", Value(base::List(legacy.facts.begin(), legacy.facts.end())));
  // Checkpoints of both records; these values never match any real fingerprint.
  old.checkpoints = {{"vendor|1|5", Value("x")}, {"loot|npc|7", Value("y")}};
  old.created = NOW;
  d.pending[key_of(legacy)] = {old};
  store(d, fresh_wanted());
  EXPECT_EQ(run({}), Normal);
  std::vector<std::string> kinds;
  for (const Value& body : bodies()) {
    for (const Value& fact : *body.get_list("facts")) kinds.emplace_back(*fact.get_string("k"));
  }
  std::sort(kinds.begin(), kinds.end());
  // The loot fact is not posted as it was queued: the site sees only the kinds drop and vendor.
  EXPECT_EQ(kinds, (std::vector<std::string>{"drop", "vendor"}));
}

TEST_F(Deliver, StoredRetryWordStaysWhileAQueueIsLeft) {
  Delivery d;
  d.status = "retry";
  // A queue key with an empty batch list, which the run leaves behind.
  d.pending["broken"] = {};
  store(d, fresh_wanted());
  EXPECT_EQ(run({}), Normal);
  // While a queue remains, a stored "retry" status is not replaced by "idle".
  EXPECT_EQ(state().status, "retry");
}

}  // namespace
}  // namespace quorvane::sightings

namespace quorvane::sightings {
namespace {

// One run of many saves over a ledger that already holds every record under an older
// checkpoint, so each accepted record replaces a value and no count changes: the kept text of
// `sent` is right only if every change was told. Answers: a receipt with rejections, a whole
// rejection, splits, an expired batch.
TEST_F(Deliver, EverySaveOfALongRunWritesWhatAFreshWriteWould) {
  // 7,000 regular and 600 discovery records, all checkpointed below with an older value, so every
  // accepted record overwrites one.
  const SightingStream s = regular(7000);
  const SightingStream f = finds(600);
  SightingsLedger l = fresh_wanted();
  for (const SightingStream* stream : {&s, &f}) {
    for (const ChangedRecord& record : changed_records(stream->facts, nullptr)) {
      l.sent[key_of(*stream)][record.key] = Value("older");
    }
  }
  // An entry for a stream not gathered in this run; every save must still write it unchanged.
  l.sent[key_of(regular(1, ID_B))]["vendor|1|5"] = Value("other stream");
  Delivery d = on_state();
  // Records 9000 to 9002, not among the gathered ones, queued as already expired, so they count as
  // delivered with their own checkpoints.
  const auto expiring = changed_records(regular(3, ID_A, 9000).facts, nullptr);
  d.pending[key_of(s)] = {build_batch(s, expiring, NOW - BATCH_EXPIRY_SECS)};
  store(d, l);

  // The counter is shared through a pointer because the policy is copied and called from the
  // server's thread.
  auto posts = std::make_shared<std::atomic<int>>(0);
  answer_uploads([posts](const Value& body) {
    const std::size_t n = body.get_list("facts")->size();
    // Five answers in turn: a receipt rejecting the first and last positions, a whole rejection, a
    // 413 for multi-record batches, then two plain acceptances.
    switch ((*posts)++ % 5) {
      case 0:
        return test::Reply{200, receipt_for(body, n > 1 ? std::vector<std::size_t>{0, n - 1}
                                                        : std::vector<std::size_t>{0})};
      case 1:
        return test::Reply{400, R"({"error":{"code":"invalid_request"}})"};
      case 2:
        return n > 1 ? test::Reply{413, ""} : test::Reply{200, receipt_for(body)};
      default:
        return test::Reply{200, receipt_for(body)};
    }
  });
  EXPECT_EQ(run({s, f}), Rejected);
  l = ledger();
  // The expired batch's record ends with its own checkpoint, replacing the "older" value.
  EXPECT_EQ(l.sent[key_of(s)].at("vendor|9000|5"),
            changed_records(regular(1, ID_A, 9000).facts, nullptr)[0].checkpoint);
  EXPECT_FALSE(l.delivery[DELIVERY].rejected[key_of(s)].empty());
  std::lock_guard lock(mutex_);
  // The run must have saved at least ten times, so the text check covered many intermediate
  // ledgers.
  EXPECT_GE(checked_saves_, 10u);
}

}  // namespace
}  // namespace quorvane::sightings

namespace quorvane::sightings {
namespace {

// A run digests each gathered record once; the end-of-run rules compare those digests with
// `sent` as the run leaves it. Here a queued batch from an earlier run puts an older checkpoint
// of a record back after that record was digested as unchanged; offered again and rejected, the
// record still keeps its stream unsettled.
TEST_F(Deliver, EachRecordIsDigestedOnceAndTheEndSeesACheckpointPutBackSince) {
  const SightingStream s = regular(3);
  SightingStream older = regular(1);
  // Adding a price gives this version of npc 1 a different checkpoint from vendor(1).
  older.facts[0] = Value(base::Map{
      {"item", Value(5)}, {"k", Value("vendor")}, {"npc", Value(1)}, {"price", Value(7)}});
  const auto older_changed = changed_records(older.facts, nullptr);
  SightingsLedger l = fresh_wanted();
  // `sent` already holds current checkpoints for all three records, so each is digested as
  // unchanged.
  for (const ChangedRecord& record : changed_records(s.facts, nullptr)) {
    l.sent[key_of(s)][record.key] = record.checkpoint;
  }
  Delivery d = on_state();
  // The queued batch carries the priced version of npc 1 and is posted first.
  d.pending[key_of(s)] = {build_batch(older, older_changed, NOW - 10)};
  store(d, l);
  auto posts = std::make_shared<std::atomic<int>>(0);
  // The first post, the queued batch, is accepted whole; every later post has position 0 rejected.
  answer_uploads([posts](const Value& body) {
    return test::Reply{200, (*posts)++ == 0 ? receipt_for(body) : receipt_for(body, {0})};
  });

  const std::uint64_t before = record_digests_made();
  EXPECT_EQ(run({s}), Rejected);
  // Exactly one digest per gathered record; replaying the queued batch adds none.
  EXPECT_EQ(record_digests_made() - before, s.facts.size());
  ASSERT_EQ(bodies().size(), 2u);
  // Accepting the queued batch put the older checkpoint back, so only npc 1 is offered again.
  EXPECT_EQ(bodies()[1].get_list("facts")->size(), 1u);
  l = ledger();
  // The rejection leaves the older checkpoint in `sent`.
  EXPECT_EQ(l.sent[key_of(s)].at(older_changed[0].key), older_changed[0].checkpoint);
  EXPECT_EQ(l.delivery[DELIVERY].rejected[key_of(s)].size(), 1u);
  EXPECT_EQ(l.delivery[DELIVERY].status, "rejected");
  EXPECT_FALSE(l.synced.contains(INSTALL + ":" + ID_A));
}

}  // namespace
}  // namespace quorvane::sightings

namespace quorvane::sightings {
namespace {

// The "older" entries of one add-on installation with one client share a stream key, and with
// it their checkpoints and queue: together they cost what one stream of their records costs.
TEST_F(Deliver, StreamsSharingAKeyAreSentAsOneStream) {
  std::vector<SightingStream> entries;
  // 400 entries of five records each under one id, with npcs 1 to 2000 and no repeats.
  for (int i = 0; i < 400; ++i) entries.push_back(regular(5, ID_A, 1 + 5 * i));
  store(on_state(), fresh_wanted());
  {
    // Counts only saves made by the run, not by store().
    std::lock_guard lock(mutex_);
    checked_saves_ = 0;
  }
  EXPECT_EQ(run(entries), Normal);
  // 2,000 records fit in at most four posts, which is only possible because the entries are merged
  // into one stream.
  EXPECT_LE(count("POST"), 4u);
  {
    std::lock_guard lock(mutex_);
    EXPECT_LE(checked_saves_, 4u);
  }
  std::size_t facts = 0;
  for (const Value& body : bodies()) facts += body.get_list("facts")->size();
  // Every record is sent exactly once across the posts.
  EXPECT_EQ(facts, 2000u);
  SightingsLedger l = ledger();
  EXPECT_EQ(l.sent[key_of(regular(0))].size(), 2000u);
  EXPECT_EQ(l.delivery[DELIVERY].status, "ready");
  EXPECT_EQ(l.synced[INSTALL + ":" + ID_A], 9u);
}

// A record seen again in a later entry under the same key is one record, as within one stream:
// sent once with the later entry's members, and then settled, not offered again each run.
TEST_F(Deliver, RecordRecurringInStreamsOfOneKeyIsSentOnceAndSettles) {
  // Vendor record with a price member, so two prices of one npc share a record key but differ in
  // content.
  const auto priced = [](int npc, int price) {
    Value record = vendor(npc);
    record.as_map().set("price", Value(price));
    return record;
  };
  SightingStream first = regular(0);
  first.facts = {priced(1, 10), vendor(2)};
  SightingStream later = regular(0);
  later.facts = {priced(1, 12)};
  store(on_state(), fresh_wanted());
  EXPECT_EQ(run({first, later}), Normal);
  ASSERT_EQ(bodies().size(), 1u);
  // npc 1 is sent once with the later price, ahead of npc 2 in the order first seen.
  EXPECT_EQ(*bodies()[0].get("facts"), Value(base::List{priced(1, 12), vendor(2)}));

  site_.clear_log();
  // A minute later nothing differs from `sent`, so nothing is posted and the synced seq stays 9.
  EXPECT_EQ(run({first, later}, NOW + 60), Normal);
  EXPECT_EQ(count("POST"), 0u);
  EXPECT_EQ(ledger().synced[INSTALL + ":" + ID_A], 9u);
}

// Entries of one key whose client facts differ (a version the key does not name) never share a
// batch: each record goes with the client of the entry it was first seen in, and a rejection is
// remembered under that client, so the record is not offered again.
TEST_F(Deliver, StreamsOfOneKeyWithOtherClientFactsAreNotMixedInABatch) {
  // Takes the stream by value and returns a copy carrying the given client version.
  const auto with_version = [](SightingStream s, const char* version) {
    s.client.as_map().set("version", Value(version));
    return s;
  };
  const SightingStream a = with_version(regular(2, ID_A, 1), "1.1");
  const SightingStream b = with_version(regular(2, ID_A, 3), "1.2");
  const SightingStream c = with_version(regular(1, ID_A, 5), "1.1");
  // The version is not part of the stream key, so a and b share checkpoints and queue.
  ASSERT_EQ(key_of(a), key_of(b));
  store(on_state(), fresh_wanted());
  answer_uploads([](const Value& body) {
    // In the batch from version 1.2, position 1 (npc 4) is rejected.
    const bool second = *body.get("client")->get_string("version") == "1.2";
    return test::Reply{
        200, receipt_for(body, second ? std::vector<std::size_t>{1} : std::vector<std::size_t>{})};
  });
  EXPECT_EQ(run({a, b, c}), Rejected);
  ASSERT_EQ(bodies().size(), 3u);
  // Three posts, one per entry in order, each with its own client facts and exactly its own
  // records.
  const SightingStream* from[] = {&a, &b, &c};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*bodies()[i].get("client"), from[i]->client) << i;
    EXPECT_EQ(*bodies()[i].get("facts"),
              Value(base::List(from[i]->facts.begin(), from[i]->facts.end())))
        << i;
  }

  site_.clear_log();
  // The record rejected under version 1.2 is not offered again, and the rest are settled, so
  // nothing is posted.
  EXPECT_EQ(run({a, b, c}, NOW + 60), Rejected);
  EXPECT_EQ(count("POST"), 0u);
}

}  // namespace
}  // namespace quorvane::sightings
