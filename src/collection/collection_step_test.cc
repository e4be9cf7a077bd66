/*
 * Tests upload_trophy_collection end to end against a fake server whose handler answers each POST
 * to the collection path from a queue of replies and logs whether each upload was a probe or a
 * full document, and for which install. Each test fixes the clock, the same-user answers and the
 * stored state file, runs one or more steps synchronously, then checks the step's result, the
 * upload log, the exact state file text and what reached stderr. Together they pin down when a
 * document is sent in full, probed or skipped, how each failure maps to an outcome and a retry
 * time, and how records are keyed per account and installation.
 */
#include "collection/collection_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "collection/collection_document.h"
#include "collection/collection_fixture.h"
#include "collection/collection_upload.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_files.h"

namespace quorvane::collection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::test::Reply;
using sightings::DeliveryOutcome;
using test::ACCOUNT_1;
using test::ACCOUNT_2;
using test::DIGEST_A;
using test::INSTALL_A;
using test::INSTALL_B;

// The manual clock starts here; record times and retry times in expectations are written relative
// to it, e.g. NOW + 600 for the first back-off.
constexpr std::uint64_t NOW = 1'750'000'000;

// A 200 reply carrying the integer count n, e.g. trophies(3) gives {"trophies":3}; trophies(0) is
// an accepted upload that the step records as not counted.
Reply trophies(int n) {
  return Reply{200, R"({"trophies":)" + std::to_string(n) + "}"};
}

// The state file's text with one record per (key, digest, at, counted) and the back-off given.
std::string state_text(std::vector<std::tuple<std::string, std::string, std::uint64_t, bool>> sent,
                       std::uint32_t failures = 0, std::uint64_t retry_at = 0,
                       std::string owner = "") {
  // Built through collection_state_text so expectations match what the step writes byte for byte;
  // each tuple becomes one sent entry, and failures, retry_at and owner fill the back-off fields.
  CollectionState state;
  for (auto& [key, digest, at, counted] : sent) state.sent[key] = {digest, at, counted};
  state.failures = failures;
  state.retry_at = retry_at;
  state.wait_owner = std::move(owner);
  return collection_state_text(state);
}

// Record keys come from the same collection_key the step uses, so expectations follow any change
// to the key format.
std::string key(const char* account, const char* install) {
  return collection_key(account, install);
}

// Owns the fake server, a manual clock shared with the runtime, a session for ACCOUNT_1 with
// "token-1", and a fresh archive directory under a temp dir for each test.
class CollectionStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs outside the test thread, so the log and the reply queue are guarded by
    // mutex_; the uploaded body is decoded and a "probe" key tells a probe from a full upload.
    server_.on("POST", std::string(COLLECTION_PATH), [this](const auto& request) {
      const auto json = base::parse_json(test::uploaded_text(request.body));
      std::lock_guard lock(mutex_);
      if (json && json->is_map()) {
        const bool probe = json->get("probe") != nullptr;
        log_.push_back(std::string(probe ? "probe " : "full ") + json->get("install")->as_string());
      }
      // A request with no queued reply gets 599, which read_answer's default case turns into a
      // Retry, so an unexpected extra upload shows up in the result instead of hanging.
      if (replies_.empty()) return Reply{599, ""};
      Reply reply = replies_.front();
      replies_.pop_front();
      return reply;
    });
  }

  // Replies are consumed front first, one per POST, in the order queued.
  void answer(std::initializer_list<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.insert(replies_.end(), replies);
  }

  // One step over `sources`; stderr goes to err_.
  CollectionResult step(const std::vector<sightings::CollectionSource>& sources) {
    ::testing::internal::CaptureStderr();
    // Every call is counted; with no answers queued it always says true.
    auto same_user = [this] {
      ++same_user_calls_;
      return same_user_answers_.empty() || next_same_user();
    };
    // run_sync drives the task to completion, and stderr is captured around the whole step so err_
    // holds every line the step wrote.
    CollectionResult result = runtime_.run_sync(
        upload_trophy_collection(runtime_, sources, archive_, session_, same_user, options_));
    err_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // The front answer is dropped only while others remain, so the last one repeats: {true, false}
  // answers true once, then false for every later call.
  bool next_same_user() {
    const bool answer = same_user_answers_.front();
    if (same_user_answers_.size() > 1) same_user_answers_.pop_front();
    return answer;
  }

  // "probe INSTALL" / "full INSTALL" for every upload since the last call.
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    // Hands back the log and leaves it empty, so each call sees only the uploads since the
    // previous call.
    return std::exchange(log_, {});
  }

  // The step keeps its state in this file inside the archive directory; stored_exists tells "never
  // written" apart from any written text.
  std::string stored() const { return quorvane::test::read_text(archive_ / COLLECTION_SENT_FILE); }
  bool stored_exists() const { return fs::exists(archive_ / COLLECTION_SENT_FILE); }
  void store(std::string_view text) {
    quorvane::test::write_text(archive_ / COLLECTION_SENT_FILE, text);
  }

  quorvane::test::FakeServer server_;
  // Shared with the runtime so a test can move the time the step sees with set_unix_secs between
  // steps.
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>(NOW);
  runtime::Runtime runtime_{clock_};
  // A test later replaces account_key and token here to run the next step as a second account.
  account::ApiSession session_{server_.base_url(), "token-1", *net::http_client(), ACCOUNT_1};
  sightings::SiteCallOptions options_;
  quorvane::test::TempDir tmp_;
  fs::path archive_ = tmp_.path() / "archive";
  std::deque<bool> same_user_answers_;  // the last one repeats; empty: always true
  int same_user_calls_ = 0;
  std::string err_;
  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<std::string> log_;
};

// A step that ended without a failure and leaves no retry time.
const CollectionResult DONE{DeliveryOutcome::Normal, std::nullopt};

// INSTALL_B has an empty trophy list and INSTALL_A's digest was recorded ten seconds ago as
// counted, so neither is sent; the back-off until NOW + 50 is then neither checked nor reset, and
// the file is left exactly as stored.
TEST_F(CollectionStepTest, NothingToSendWritesNothing) {
  // A back-off in force does not matter when nothing is selected.
  const std::string settled =
      state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW - 10, true}}, 2, NOW + 50, ACCOUNT_1);
  store(settled);
  EXPECT_EQ(step({test::source(INSTALL_B, {}), test::source(INSTALL_A)}), DONE);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(stored(), settled);
  EXPECT_EQ(err_, "");
}

// A full upload counted as 0 is recorded with counted false; 86'399 seconds later nothing is sent,
// and at exactly 86'400 seconds a probe goes out, so the wait is one full day measured from the
// record's time.
TEST_F(CollectionStepTest, UncountedDocumentIsProbedAfterADay) {
  answer({trophies(0)});
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  EXPECT_EQ(sent(), std::vector<std::string>{"full 0123456789abcdef"});
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW, false}}));

  clock_->set_unix_secs(NOW + 86'399);
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  EXPECT_TRUE(sent().empty());

  // The probe's answer counts the trophies: recorded anew, and no full upload follows.
  clock_->set_unix_secs(NOW + 86'400);
  answer({Reply{200, R"({"upload":false,"trophies":12})"}});
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  EXPECT_EQ(sent(), std::vector<std::string>{"probe 0123456789abcdef"});
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW + 86'400, true}}));
  EXPECT_EQ(err_, "");
}

// A counted record from 604'800 seconds ago is probed; the probe's upload:true makes the step send
// the whole document in the same step and record it at NOW.
TEST_F(CollectionStepTest, ProbeAskingForTheDocumentGetsItInTheSameStep) {
  store(state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW - 604'800, true}}));
  answer({Reply{200, R"({"upload":true})"}, trophies(2)});
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  EXPECT_EQ(sent(), (std::vector<std::string>{"probe 0123456789abcdef", "full 0123456789abcdef"}));
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW, true}}));
  EXPECT_EQ(same_user_calls_, 2);  // before the probe and again before the document
}

// The same-user check says true before the probe and false before the full upload, so the step
// returns Off with no retry time after sending only the probe, and the old record stays as it was.
TEST_F(CollectionStepTest, PlayerChangingBeforeTheFullUploadStops) {
  const std::string old = state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW - 604'800, true}});
  store(old);
  answer({Reply{200, R"({"upload":true})"}, trophies(2)});
  same_user_answers_ = {true, false};
  EXPECT_EQ(step({test::source(INSTALL_A)}),
            (CollectionResult{DeliveryOutcome::Off, std::nullopt}));
  EXPECT_EQ(sent(), std::vector<std::string>{"probe 0123456789abcdef"});
  EXPECT_EQ(stored(), old);
}

// Both sources need a full upload; the first is sent and recorded, the false answer before the
// second ends the step with Off, and the first record is still in the file.
TEST_F(CollectionStepTest, PlayerChangingBetweenSourcesKeepsWhatWasRecorded) {
  answer({trophies(1), trophies(1)});
  same_user_answers_ = {true, false};
  EXPECT_EQ(step({test::source(INSTALL_A), test::source(INSTALL_B)}),
            (CollectionResult{DeliveryOutcome::Off, std::nullopt}));
  EXPECT_EQ(sent(), std::vector<std::string>{"full 0123456789abcdef"});
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW, true}}));
}

// With false before the first upload, no request is made and no state file is created.
TEST_F(CollectionStepTest, PlayerChangedBeforeAnyUploadSendsNothing) {
  same_user_answers_ = {false};
  EXPECT_EQ(step({test::source(INSTALL_A)}),
            (CollectionResult{DeliveryOutcome::Off, std::nullopt}));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(stored_exists());
}

// The 500 for INSTALL_A ends the step, so INSTALL_B's queued reply is never used; the file gets no
// records, one failure, a retry at NOW + 600 and ACCOUNT_1 as owner of the wait.
TEST_F(CollectionStepTest, FailureStopsTheStepAndBacksOff) {
  answer({Reply{500, ""}, trophies(1)});
  EXPECT_EQ(step({test::source(INSTALL_A), test::source(INSTALL_B)}),
            (CollectionResult{DeliveryOutcome::Retry, NOW + 600}));
  EXPECT_EQ(sent(), std::vector<std::string>{"full 0123456789abcdef"});
  EXPECT_EQ(stored(), state_text({}, 1, NOW + 600, ACCOUNT_1));
  EXPECT_EQ(err_, "collection: 500\n");
}

// A 413 is not a failure: INSTALL_A is recorded with counted false and the step goes on to
// INSTALL_B. The log line says 3 trophies because that source carries three, which is also why its
// digest is computed from the built document here.
TEST_F(CollectionStepTest, RefusedDocumentIsRecordedAndTheStepGoesOn) {
  answer({Reply{413, ""}, trophies(3)});
  EXPECT_EQ(step({test::source(INSTALL_A, {1, 2, 3}), test::source(INSTALL_B)}), DONE);
  EXPECT_EQ(sent(), (std::vector<std::string>{"full 0123456789abcdef", "full fedcba9876543210"}));
  const std::string digest_a =
      document_digest(build_collection_document(test::source(INSTALL_A, {1, 2, 3})));
  const std::string digest_b = document_digest(build_collection_document(test::source(INSTALL_B)));
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), digest_a, NOW, false},
                                  {key(ACCOUNT_1, INSTALL_B), digest_b, NOW, true}}));
  EXPECT_EQ(err_, "collection 3 trophies: 413\n");
}

// reply is the only one queued; backs_off tells whether the step must write the first back-off
// (one failure, NOW + 600, ACCOUNT_1) or write no file at all.
struct FailureCase {
  const char* name;
  Reply reply;
  CollectionResult result;
  bool backs_off;
};

class CollectionStepFailureTest : public CollectionStepTest,
                                  public ::testing::WithParamInterface<FailureCase> {};

// Each case sends one full upload of INSTALL_A and then checks the step's result and the state
// file against the row.
TEST_P(CollectionStepFailureTest, LeavesTheStateTheTableSays) {
  answer({GetParam().reply});
  EXPECT_EQ(step({test::source(INSTALL_A)}), GetParam().result);
  if (GetParam().backs_off) {
    EXPECT_EQ(stored(), state_text({}, 1, NOW + 600, ACCOUNT_1));
  } else {
    EXPECT_FALSE(stored_exists());
  }
}

// By the table, 401 writes nothing, while 403 with either code, 429 and a 200 whose count is a
// float all write the first back-off; 429 returns Paused and the float count Retry, both with NOW
// + 600.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionStepFailureTest,
    ::testing::Values(
        FailureCase{"SignedOut", Reply{401, ""}, {DeliveryOutcome::SignedOut, std::nullopt}, false},
        FailureCase{"UpdateRequired",
                    Reply{403, R"({"error":{"code":"update_required"}})"},
                    {DeliveryOutcome::UpdateRequired, std::nullopt},
                    true},
        FailureCase{"Forbidden", Reply{403, "{}"}, {DeliveryOutcome::Off, std::nullopt}, true},
        FailureCase{"RateLimited", Reply{429, ""}, {DeliveryOutcome::Paused, NOW + 600}, true},
        FailureCase{"CountIsFloat",
                    Reply{200, R"({"trophies":2.0})"},
                    {DeliveryOutcome::Retry, NOW + 600},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each 503 doubles the wait from 600 seconds up to a cap of 43'200: 38'400 doubled would be
// 76'800, so the eighth and ninth failures wait 43'200, and the failure count grows by one each
// round.
TEST_F(CollectionStepTest, WaitsGrowToTwelveHours) {
  const std::vector<std::uint64_t> waits{600,    1'200,  2'400,  4'800, 9'600,
                                         19'200, 38'400, 43'200, 43'200};
  std::uint64_t now = NOW;
  for (std::size_t i = 0; i < waits.size(); ++i) {
    answer({Reply{503, ""}});
    EXPECT_EQ(step({test::source(INSTALL_A)}),
              (CollectionResult{DeliveryOutcome::Retry, now + waits[i]}));
    EXPECT_EQ(stored(),
              state_text({}, static_cast<std::uint32_t>(i + 1), now + waits[i], ACCOUNT_1));
    // Until the retry time the gate holds: no request, nothing written.
    clock_->set_unix_secs(now + waits[i] - 1);
    EXPECT_EQ(step({test::source(INSTALL_A)}),
              (CollectionResult{DeliveryOutcome::Paused, now + waits[i]}));
    // Moving to exactly the retry time lets the next round's step send again.
    now += waits[i];
    clock_->set_unix_secs(now);
  }
  // One request per round: the paused steps made none.
  EXPECT_EQ(sent().size(), waits.size());
}

// A failure count already at 4'294'967'295 stays there rather than wrapping to 0, and the wait is
// the 43'200 cap.
TEST_F(CollectionStepTest, FailureCountStopsAtTheLargest32BitValue) {
  store(state_text({}, 4'294'967'295u, NOW, ACCOUNT_1));
  answer({Reply{500, ""}});
  EXPECT_EQ(step({test::source(INSTALL_A)}),
            (CollectionResult{DeliveryOutcome::Retry, NOW + 43'200}));
  EXPECT_EQ(stored(), state_text({}, 4'294'967'295u, NOW + 43'200, ACCOUNT_1));
}

// A back-off owned by ACCOUNT_2 does not stop ACCOUNT_1's upload; after the success failures and
// retry time are 0, while the owner field still reads ACCOUNT_2.
TEST_F(CollectionStepTest, AnotherAccountsBackOffIsCleared) {
  store(state_text({}, 3, NOW + 5'000, ACCOUNT_2));
  answer({trophies(4)});
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  EXPECT_EQ(sent(), std::vector<std::string>{"full 0123456789abcdef"});
  EXPECT_EQ(stored(),
            state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW, true}}, 0, 0, ACCOUNT_2));
}

// Records are keyed by account and installation together, so the same install under ACCOUNT_2 is
// uploaded again and gets its own record beside the first.
TEST_F(CollectionStepTest, SameInstallationUnderTwoAccountsGivesTwoRecords) {
  answer({trophies(1), trophies(1)});
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  session_.account_key = ACCOUNT_2;
  session_.token = "token-2";
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  EXPECT_EQ(sent(), (std::vector<std::string>{"full 0123456789abcdef", "full 0123456789abcdef"}));
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW, true},
                                  {key(ACCOUNT_2, INSTALL_A), DIGEST_A, NOW, true}}));
}

// An "at" of 1.5 is not an integer, so the stored record is not used: INSTALL_A is sent in full
// and the file is rewritten with a fresh record at NOW.
TEST_F(CollectionStepTest, DamagedStateSendsEverythingInFull) {
  store(R"({"sent":{")" + key(ACCOUNT_1, INSTALL_A) + R"(":{"digest":")" + DIGEST_A +
        R"(","at":1.5}}})");
  answer({trophies(1)});
  EXPECT_EQ(step({test::source(INSTALL_A)}), DONE);
  EXPECT_EQ(sent(), std::vector<std::string>{"full 0123456789abcdef"});
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW, true}}));
}

// Opening a FIFO for reading can wait for a writer; the step must still return within five
// seconds, send INSTALL_A in full and leave a state that reads back with the new record.
TEST_F(CollectionStepTest, FifoInPlaceOfTheStateDoesNotHoldTheStep) {
  const fs::path fifo = archive_ / COLLECTION_SENT_FILE;
  ASSERT_TRUE(quorvane::test::make_fifo(fifo));
  answer({trophies(1)});
  CollectionResult result;
  EXPECT_TRUE(quorvane::test::returns_within(5s, {fifo},
                                             [&] { result = step({test::source(INSTALL_A)}); }));
  EXPECT_EQ(result, DONE);
  EXPECT_EQ(sent(), std::vector<std::string>{"full 0123456789abcdef"});
  EXPECT_EQ(stored(), state_text({{key(ACCOUNT_1, INSTALL_A), DIGEST_A, NOW, true}}));
}

// Making the archive's parent a regular file means the state cannot be saved; both uploads still
// happen, and each of the two saves writes the same error line, which begins with the state file's
// path.
TEST_F(CollectionStepTest, StateThatCannotBeSavedIsReportedAndTheStepGoesOn) {
  quorvane::test::write_text(tmp_.path() / "file", "x");
  archive_ = tmp_.path() / "file" / "archive";
  answer({trophies(1), trophies(1)});
  EXPECT_EQ(step({test::source(INSTALL_A), test::source(INSTALL_B)}), DONE);
  EXPECT_EQ(sent(), (std::vector<std::string>{"full 0123456789abcdef", "full fedcba9876543210"}));
  const std::string prefix = "collection " + (archive_ / COLLECTION_SENT_FILE).string() + ": ";
  ASSERT_TRUE(err_.starts_with(prefix)) << err_;
  const std::string line = err_.substr(0, err_.find('\n') + 1);
  EXPECT_EQ(err_, line + line);
}

// A reply delayed 5s against a 200ms timeout is a transport error, so the step ends in Retry with
// the first back-off and a "collection: " line.
TEST_F(CollectionStepTest, AnswerTooLateBacksOff) {
  options_.collection_timeout = 200ms;
  answer({Reply{.status = 200, .body = R"({"trophies":1})", .delay = 5s}});
  EXPECT_EQ(step({test::source(INSTALL_A)}), (CollectionResult{DeliveryOutcome::Retry, NOW + 600}));
  EXPECT_EQ(stored(), state_text({}, 1, NOW + 600, ACCOUNT_1));
  EXPECT_TRUE(err_.starts_with("collection: ")) << err_;
}

}  // namespace
}  // namespace quorvane::collection
