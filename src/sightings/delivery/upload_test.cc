/*
 * Tests the steps that settle, expire and split the front batch of a stream's pending upload
 * queue, the next-UTC-midnight helper, and send_batch against a fake HTTP server. The helpers
 * build a stream of vendor facts with npc ids 1, 2, 3 and so on, and turn all of its records into
 * one batch. The tests expect that batch's checkpoints to follow the facts in order. The settle
 * tests act on a SightingsLedger through its "inst/me" Delivery entry and check what lands in the
 * ledger's `sent` map and in the delivery's `rejected` map. The SendBatch fixture runs send_batch
 * to completion on a runtime driven by a manual clock.
 */
#include "sightings/delivery/upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/gzip.h"
#include "base/json.h"
#include "net/http_client.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "sightings/delivery/batches.h"
#include "sightings/digest.h"
#include "tests/support/fake_server.h"

namespace quorvane::sightings {
namespace {

using base::Value;
using namespace std::chrono_literals;

// Key of the one stream used throughout, for `pending`, `sent` and `rejected`; the sixteen-digit
// id inside it is the one stream_of sets.
constexpr const char* STREAM = "inst:quorvane:0123456789abcdef:1:enUS:";

// One vendor fact; the tests expect its checkpoint key to read "vendor|<npc>|5", so npc 1 gives
// "vendor|1|5".
Value vendor(int npc) {
  return Value(base::Map{{"item", Value(5)}, {"k", Value("vendor")}, {"npc", Value(npc)}});
}

// Facts get npc ids 1 to `records`, so each has its own checkpoint key: stream_of(4) yields keys
// vendor|1|5 through vendor|4|5.
SightingStream stream_of(int records, bool discovery = false) {
  SightingStream s;
  s.id = "0123456789abcdef";
  s.source = std::string(SOURCE_QUORVANE);
  s.discovery = discovery;
  s.client = Value(base::Map{{"build", Value("1")}, {"locale", Value("enUS")}});
  for (int i = 0; i < records; ++i) s.facts.push_back(vendor(i + 1));
  return s;
}

// The streams here hold at most five records, and the tests expect every one of them in the single
// batch this returns.
Batch batch_of(const SightingStream& s) {
  return build_batch(s, changed_records(s.facts, nullptr), 100);
}

// Two copies of one four-record batch are queued, so settling the front one leaves a second to
// settle as a discovery with everything rejected.
TEST(SettleFrontBatch, ReceiptStoresAcceptedCheckpointsAndRejectedFingerprints) {
  const SightingStream s = stream_of(4);
  const Batch batch = batch_of(s);
  SightingsLedger ledger;
  Delivery& delivery = ledger.delivery["inst/me"];
  delivery.pending[STREAM] = {batch, batch_of(s)};
  // Rejected before, accepted now: the old entry goes.
  delivery.rejected[STREAM]["vendor|1|5"] = Value("old");

  // Rejected indexes count from 0 within the batch: index 2 is the third fact, npc 3, key
  // "vendor|3|5".
  const std::uint64_t rejected[] = {2};
  // The call returns 4 here, the batch's record count. The three accepted checkpoints go to
  // `sent`. The one rejected record is fingerprinted, and the stale "old" rejection of the
  // now-accepted vendor|1|5 is dropped.
  EXPECT_EQ(settle_front_batch(ledger, delivery, STREAM, false, rejected, false, 5000), 4u);

  const Checkpoints& sent = ledger.sent[STREAM];
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.at("vendor|1|5"), batch.checkpoints[0].second);
  EXPECT_EQ(sent.at("vendor|4|5"), batch.checkpoints[3].second);
  EXPECT_FALSE(sent.contains("vendor|3|5"));
  ASSERT_EQ(delivery.rejected[STREAM].size(), 1u);
  EXPECT_EQ(delivery.rejected[STREAM].at("vendor|3|5"),
            sync_fingerprint(s.facts[2], s.client, account::SITE_APP_VERSION));
  // last_accepted takes the given time because something was accepted. The non-discovery batch is
  // recorded under last_regular only.
  EXPECT_EQ(delivery.last_accepted, 5000u);
  EXPECT_EQ(delivery.last_regular, STREAM);
  EXPECT_EQ(delivery.last_discovery, "");
  // Only the front batch leaves the queue; the second copy waits.
  EXPECT_EQ(delivery.pending[STREAM].size(), 1u);

  // Settled as a discovery with every record rejected: all four keys now hold fingerprints,
  // vendor|3|5 is overwritten, and the emptied queue entry is erased rather than left empty.
  settle_front_batch(ledger, delivery, STREAM, true, {}, true, 6000);
  EXPECT_FALSE(delivery.pending.contains(STREAM));
  EXPECT_EQ(delivery.last_discovery, STREAM);
  EXPECT_EQ(delivery.last_accepted, 5000u);  // nothing accepted the second time
  EXPECT_EQ(delivery.rejected[STREAM].size(), 4u);
}

// The body holds one fact but two checkpoints and no client. Checkpoint "a" is fingerprinted from
// facts[0] with a null client, and "b", which has no fact, gets null for both record and client.
TEST(SettleFrontBatch, DamagedBatchIsRejectedWholeWithNullForWhatIsMissing) {
  SightingsLedger ledger;
  Delivery& delivery = ledger.delivery["inst/me"];
  Batch damaged;
  damaged.body = Value(base::Map{{"facts", Value(base::List{vendor(1)})}});
  damaged.checkpoints = {{"a", Value("1")}, {"b", Value("2")}};
  delivery.pending[STREAM] = {damaged};

  // No indexes are passed; the final true alone makes the whole batch rejected.
  settle_front_batch(ledger, delivery, STREAM, false, {}, true, 1);
  const Checkpoints& rejected = delivery.rejected[STREAM];
  EXPECT_EQ(rejected.at("a"), sync_fingerprint(vendor(1), Value(), account::SITE_APP_VERSION));
  EXPECT_EQ(rejected.at("b"), sync_fingerprint(Value(), Value(), account::SITE_APP_VERSION));
  EXPECT_TRUE(delivery.pending.empty());
}

// Expiry copies the checkpoints into `sent` as an acceptance would, but the test expects the rest
// of the Delivery unchanged apart from the removed queue entry.
TEST(ExpireFrontBatch, StoresOnlyTheCheckpoints) {
  const SightingStream s = stream_of(2);
  SightingsLedger ledger;
  Delivery& delivery = ledger.delivery["inst/me"];
  const Batch batch = batch_of(s);
  delivery.pending[STREAM] = {batch};
  delivery.rejected[STREAM]["vendor|1|5"] = Value("old");
  // A whole copy is kept so that every field can be compared afterwards, not just the ones
  // expected to change.
  const Delivery before = delivery;

  expire_front_batch(ledger, delivery, STREAM);
  EXPECT_EQ(ledger.sent[STREAM].size(), 2u);
  EXPECT_EQ(ledger.sent[STREAM].at("vendor|2|5"), batch.checkpoints[1].second);
  Delivery expected = before;
  expected.pending.clear();
  EXPECT_EQ(delivery, expected);  // no last accepted time, rejections and turn order untouched
}

// Five records split into halves of 2 and 3 that take the batch's place at the front, the first
// half first, with the later batch still behind them.
TEST(SplitFrontBatch, HalvesTakeThePlaceOfTheBatchInOrder) {
  const SightingStream s = stream_of(5);
  SightingsLedger ledger;
  Delivery& delivery = ledger.delivery["inst/me"];
  const Batch later = batch_of(stream_of(1));
  delivery.pending[STREAM] = {batch_of(s), later};
  split_front_batch(delivery, STREAM, 7);
  const auto& queue = delivery.pending[STREAM];
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0].checkpoints.front().first, "vendor|1|5");
  EXPECT_EQ(queue[0].checkpoints.size(), 2u);
  EXPECT_EQ(queue[1].checkpoints.front().first, "vendor|3|5");
  EXPECT_EQ(queue[2], later);
}

// The result is strictly after the argument: a time exactly at midnight maps to the following
// midnight, 86,400 seconds on.
TEST(NextMidnightUtc, AlwaysAfterTheGivenTime) {
  constexpr std::uint64_t midnight = 1'700'006'400;  // 2023-11-15 00:00:00 UTC
  EXPECT_EQ(next_midnight_utc(midnight - 1), midnight);
  EXPECT_EQ(next_midnight_utc(midnight), midnight + 86'400);
}

// The fake server's HTTP library inflates a body sent with Content-Encoding gzip before the log
// sees it; a raw gzip body in the log is inflated here.
std::string uploaded_text(const test::LoggedRequest& request) {
  // Bodies of up to 64 MiB are inflated; a body that does not inflate is already plain text and is
  // used as it is.
  auto text = base::gunzip_bytes(request.body, std::size_t{64} << 20);
  return text ? *text : request.body;
}

class SendBatch : public ::testing::Test {
 protected:
  account::ApiSession session() {
    return account::ApiSession{server_.base_url(), "secret-token", *net::http_client(), "acct"};
  }
  UploadAnswer send(const Batch& batch, SiteCallOptions options = {}) {
    const account::ApiSession s = session();
    // Blocks until the send finishes, so each test reads the answer and the server's request log
    // straight after.
    return runtime_.run_sync(send_batch(runtime_, s, batch, options));
  }

  test::FakeServer server_;
  runtime::Runtime runtime_{std::make_shared<runtime::ManualClock>()};
};

TEST_F(SendBatch, PostsTheGzippedCompactBodyWithTheSessionsHeaders) {
  const Batch batch = batch_of(stream_of(3));
  // The receipt echoes the batch's own id, and rejectedIndexes [0] is expected back unchanged in
  // answer.rejected.
  const std::string id(batch.body.get("batchId")->as_string());
  server_.on("POST", "/api/app/sightings",
             test::Reply{200, R"({"batchId":")" + id +
                                  R"(","accepted":2,"rejected":1,"rejectedIndexes":[0]})"});
  const UploadAnswer answer = send(batch);
  EXPECT_EQ(answer.kind, AnswerKind::Receipt);
  EXPECT_EQ(answer.rejected, std::vector<std::uint64_t>{0});

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(r.header("X-Quorvane-Version"), std::string(account::SITE_APP_VERSION));
  // The body sent is exactly base::to_json of the batch body, gzip-compressed.
  EXPECT_EQ(uploaded_text(r), base::to_json(batch.body));
}

TEST_F(SendBatch, OversizeBodiesAreTooLargeWithoutARequest) {
  // Compact text above 4 MiB.
  Batch text_heavy = batch_of(stream_of(2));
  // 4,194,304 bytes is exactly 4 MiB, so the note alone plus the rest of the JSON is over the
  // limit, though runs of one letter compress to almost nothing.
  text_heavy.body.get("facts")->as_list()[0].as_map().set("note",
                                                          Value(std::string(4'194'304, 'a')));
  EXPECT_EQ(send(text_heavy).kind, AnswerKind::TooLarge);

  // Below 4 MiB of text but above 512 KiB once compressed: random hex digits.
  Batch gzip_heavy = batch_of(stream_of(2));
  std::string noise;
  while (noise.size() < 1'400'000) noise += new_batch_id();
  gzip_heavy.body.get("facts")->as_list()[0].as_map().set("note", Value(noise));
  EXPECT_EQ(send(gzip_heavy).kind, AnswerKind::TooLarge);

  EXPECT_TRUE(server_.requests().empty());
}

// Covers three ways a send fails before a usable answer: a timeout, a reply cut off mid-body and a
// request refused locally. The test expects each of them to come back as Retry.
TEST_F(SendBatch, TransportFailuresAreRetries) {
  const Batch batch = batch_of(stream_of(1));
  SiteCallOptions quick;
  quick.upload_timeout = 300ms;
  // The 3 s reply delay is ten times the 300 ms upload timeout.
  server_.on("POST", "/api/app/sightings", test::Reply{.status = 200, .body = "{}", .delay = 3s});
  EXPECT_EQ(send(batch, quick).kind, AnswerKind::Retry);

  server_.on("POST", "/api/app/sightings",
             test::Reply{.status = 200, .chunks = {R"({"batchId":)"}, .break_off = true});
  EXPECT_EQ(send(batch).kind, AnswerKind::Retry);

  // A request refused before it is sent (the token may not travel to a plain-http site that is
  // not on this machine) is one too.
  account::ApiSession elsewhere = session();
  elsewhere.site = "http://example.org";
  // Called directly because the fixture's send() always builds the session with the fake server's
  // own address.
  const UploadAnswer refused = runtime_.run_sync(send_batch(runtime_, elsewhere, batch, {}));
  EXPECT_EQ(refused.kind, AnswerKind::Retry);
}

}  // namespace
}  // namespace quorvane::sightings
