/*
 * Tests the building, splitting, cutting and expiry of sighting batches, and the choice of which
 * records a delivery may send. Small helpers build vendor and item facts and a stream with three
 * named characters. Each test then runs the batch functions or the `sendable_records` fixture and
 * checks bodies, checkpoints and record keys. The keys the tests expect show the record key forms:
 * "vendor|<npc>|<item>" for vendor facts and "item|<id>" for item facts.
 */
#include "sightings/delivery/batches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/site.h"
#include "base/json.h"
#include "sightings/digest.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// Parses JSON for test input; a parse failure is a non-fatal expectation, and an empty Value is
// returned so the test can go on.
Value json(std::string_view text) {
  auto v = base::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

// Every vendor fact has item 5, so its record key is "vendor|<npc>|5". `seen_by` is added only
// when given, which tests use to control which characters a batch carries.
Value vendor(int npc, const char* seen_by = nullptr) {
  base::Map m;
  m.append("item", Value(5));
  m.append("k", Value("vendor"));
  m.append("npc", Value(npc));
  if (seen_by != nullptr) m.append("seen_by", Value(seen_by));
  return Value(std::move(m));
}

Value item(int id) {
  return Value(base::Map{{"item", Value(id)}, {"k", Value("item")}});
}

// Seq, install id and source are fixed, and the three characters A, B and C are always present, so
// tests can check which of them a batch keeps.
SightingStream stream_of(std::vector<Value> facts, bool discovery = false,
                         std::string locale = "enUS") {
  SightingStream s;
  s.seq = 3;
  s.id = "0123456789abcdef";
  s.source = std::string(SOURCE_QUORVANE);
  s.discovery = discovery;
  s.client = Value(base::Map{{"build", Value("100")}, {"locale", Value(locale)}});
  s.facts = std::move(facts);
  s.characters =
      CharacterList{json(R"({"key":"A","name":"Ann"})"), json(R"({"key":"B","name":"Bo"})"),
                    json(R"({"key":"C","name":"Cy"})")};
  return s;
}

// A batch id must be exactly 32 lowercase hex characters; null or non-string values fail.
bool is_batch_id(const Value* id) {
  return id != nullptr && id->is_string() && id->as_string().size() == 32 &&
         id->as_string().view().find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Keeps the order of the records, so comparisons also check the order.
std::vector<std::string> keys(const std::vector<ChangedRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.key);
  return out;
}

// Only B appears in a `seen_by`, so only Bo is kept. The random batchId is removed before the
// exact comparison, and it is then checked to be the first key of the serialized body.
TEST(BuildBatch, BodyInKeyOrderWithOnlyTheCharactersItsRecordsWereSeenBy) {
  const SightingStream s = stream_of({vendor(1, "B"), vendor(2), vendor(3, "B")});
  const auto changed = changed_records(s.facts, nullptr);
  const Batch batch = build_batch(s, changed, 1'700'000'000);

  ASSERT_TRUE(is_batch_id(batch.body.get("batchId")));
  base::Value body = batch.body;
  body.as_map().erase("batchId");
  EXPECT_EQ(
      base::to_json(body),
      R"({"characters":[{"key":"B","name":"Bo"}],"client":{"build":"100","locale":"enUS"},)"
      R"("facts":[{"item":5,"k":"vendor","npc":1,"seen_by":"B"},{"item":5,"k":"vendor","npc":2},)"
      R"({"item":5,"k":"vendor","npc":3,"seen_by":"B"}],"install":"0123456789abcdef",)"
      R"("source":"quorvane","v":1})");
  EXPECT_EQ(base::to_json(batch.body).rfind(R"({"batchId":)", 0), 0u);
  ASSERT_EQ(batch.checkpoints.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batch.checkpoints[i].first, changed[i].key);
    EXPECT_EQ(batch.checkpoints[i].second, changed[i].checkpoint);
  }
  EXPECT_EQ(batch.created, 1'700'000'000u);
}

// A stream without any `seen_by` still gets an empty "characters" list, not a missing one. The
// "discovery" member exists only for discovery streams, and two builds get different ids.
TEST(BuildBatch, NoSeenByGivesNoCharactersAndOnlyDiscoveryBodiesSayDiscovery) {
  const SightingStream regular = stream_of({vendor(1)});
  const Batch plain = build_batch(regular, changed_records(regular.facts, nullptr), 1);
  EXPECT_EQ(*plain.body.get("characters"), Value(base::List{}));
  EXPECT_EQ(plain.body.get("discovery"), nullptr);

  const SightingStream finds = stream_of({item(1)}, true);
  const Batch found = build_batch(finds, changed_records(finds.facts, nullptr), 1);
  EXPECT_EQ(*found.body.get("discovery"), Value(true));
  EXPECT_NE(found.body.get("batchId")->as_string(), plain.body.get("batchId")->as_string());
}

// Five records split as 2 and 3. The first half holds npc 1 and 2, both seen by A, so it keeps
// only Ann. The second half holds npc 3 (A), 4 (C) and 5 (none), so it keeps Ann and Cy. Each half
// gets a new id and the creation time passed to the split.
TEST(SplitBatch, FiveRecordsGiveTwoAndThreeWithFreshIdsAndTheirOwnCharacters) {
  const SightingStream s =
      stream_of({vendor(1, "A"), vendor(2, "A"), vendor(3, "A"), vendor(4, "C"), vendor(5)});
  const Batch whole = build_batch(s, changed_records(s.facts, nullptr), 10);
  ASSERT_TRUE(splittable(whole));
  const auto [first, second] = split_batch(whole, 20);

  const base::String& id = whole.body.get("batchId")->as_string();
  for (const Batch* half : {&first, &second}) {
    ASSERT_TRUE(is_batch_id(half->body.get("batchId")));
    EXPECT_NE(half->body.get("batchId")->as_string(), id);
    EXPECT_EQ(half->created, 20u);
    EXPECT_EQ(half->body.get_list("facts")->size(), half->checkpoints.size());
  }
  EXPECT_NE(first.body.get("batchId")->as_string(), second.body.get("batchId")->as_string());
  ASSERT_EQ(first.checkpoints.size(), 2u);
  ASSERT_EQ(second.checkpoints.size(), 3u);
  EXPECT_EQ(first.checkpoints[0], whole.checkpoints[0]);
  EXPECT_EQ(second.checkpoints[0], whole.checkpoints[2]);
  EXPECT_EQ((*first.body.get_list("facts"))[1], s.facts[1]);
  EXPECT_EQ((*second.body.get_list("facts"))[2], s.facts[4]);
  EXPECT_EQ(base::to_json(*first.body.get("characters")), R"([{"key":"A","name":"Ann"}])");
  EXPECT_EQ(base::to_json(*second.body.get("characters")),
            R"([{"key":"A","name":"Ann"},{"key":"C","name":"Cy"}])");
  // The rest of the body is copied, in its order.
  EXPECT_EQ(*first.body.get("client"), *whole.body.get("client"));
  EXPECT_EQ(first.body.as_map().entries().back().first, "v");
}

// Each case damages a copy of a good batch in one way, and every such batch must be refused for
// splitting.
TEST(SplitBatch, BatchesFromADamagedLedgerAreNotSplittable) {
  const SightingStream s = stream_of({vendor(1), vendor(2)});
  const Batch good = build_batch(s, changed_records(s.facts, nullptr), 1);
  struct Case {
    const char* name;
    void (*damage)(Batch&);
  } cases[] = {
      {"no facts", [](Batch& b) { b.body.as_map().erase("facts"); }},
      {"facts not a list", [](Batch& b) { *b.body.get("facts") = Value("x"); }},
      {"fewer facts than checkpoints", [](Batch& b) { b.body.get("facts")->as_list().pop_back(); }},
      {"characters not a list", [](Batch& b) { *b.body.get("characters") = Value(3); }},
      {"no characters", [](Batch& b) { b.body.as_map().erase("characters"); }},
      {"body not an object", [](Batch& b) { b.body = Value(base::List{}); }},
  };
  for (const auto& c : cases) {
    Batch damaged = good;
    c.damage(damaged);
    EXPECT_FALSE(splittable(damaged)) << c.name;
  }
}

// With a budget of 40,000, a regular batch takes 2000 records, so the second batch starts at npc
// 2001. A budget of 300 caps the third at 300, which leaves 4500 − 4300 = 200 records. A discovery
// stream of 300 records is cut as 256, then 44.
TEST(CutBatch, FullBatchesThenTheRestThenNoMoreThanTheBudget) {
  std::vector<Value> facts;
  for (int i = 0; i < 4500; ++i) facts.push_back(vendor(i + 1));
  const SightingStream s = stream_of(std::move(facts));
  StreamPlan plan = stream_plan("k", {&s}, false);
  plan.sendable = changed_records(s.facts, nullptr);

  EXPECT_EQ(cut_batch(plan, 40'000, 1).checkpoints.size(), 2000u);
  const Batch second = cut_batch(plan, 40'000, 1);
  EXPECT_EQ(second.checkpoints.size(), 2000u);
  EXPECT_EQ(second.checkpoints.front().first, "vendor|2001|5");
  EXPECT_EQ(cut_batch(plan, 300, 1).checkpoints.size(), 300u);
  EXPECT_EQ(plan.records_left(), 200u);

  std::vector<Value> finds;
  for (int i = 0; i < 300; ++i) finds.push_back(item(i + 1));
  const SightingStream d = stream_of(std::move(finds), true);
  StreamPlan discovery = stream_plan("d", {&d}, true);
  discovery.sendable = changed_records(d.facts, nullptr);
  EXPECT_EQ(cut_batch(discovery, 40'000, 1).checkpoints.size(), 256u);
  EXPECT_EQ(cut_batch(discovery, 40'000, 1).checkpoints.size(), 44u);
}

// The boundary is inclusive: a batch expires exactly at creation + BATCH_EXPIRY_SECS, not one
// second earlier.
TEST(BatchExpiry, TwentyOneDaysAfterCreation) {
  Batch batch;
  batch.created = 1'000'000;
  EXPECT_FALSE(batch_expired(batch, 1'000'000 + BATCH_EXPIRY_SECS - 1));
  EXPECT_TRUE(batch_expired(batch, 1'000'000 + BATCH_EXPIRY_SECS));
  // A current time before the creation time must not count as expired.
  EXPECT_FALSE(batch_expired(batch, 5));  // a creation time after the run counts as new
}

// Fixture giving each test one ledger and one delivery key, so ledger state set before a call is
// what `sendable_records` sees.
class SendableRecords : public ::testing::Test {
 protected:
  static constexpr const char* DELIVERY = "inst/me";
  SightingsLedger ledger_;
  std::vector<ChangedRecord> sendable(const SightingStream& s, bool regular_allowed = true,
                                      const std::string& key = "inst:stream") {
    // `operator[]` creates this account's delivery entry if it is absent, because
    // `sendable_records` is asked about this key.
    ledger_.delivery[DELIVERY];
    return sendable_records(ledger_, DELIVERY, stream_plan(key, {&s}, s.discovery),
                            regular_allowed);
  }
};

TEST_F(SendableRecords, RegularStreamGivesNothingWhileOnlyDiscoveriesMayBeSent) {
  const SightingStream s = stream_of({vendor(1)});
  EXPECT_TRUE(sendable(s, false).empty());
  EXPECT_EQ(sendable(s, true).size(), 1u);
  // A plan with no streams offers nothing, even when regular records are allowed.
  EXPECT_TRUE(sendable_records(ledger_, DELIVERY, stream_plan("k", {}, true), true).empty());
}

// Known lists are keyed "build:locale". The deDE stream has the same build but another locale, so
// both of its items are offered.
TEST_F(SendableRecords, KnownDiscoveriesAreNeverOfferedUnderTheirOwnBuildAndLocale) {
  ledger_.known["100:enUS"] = KnownRecords{5, {"item|1", "item|3"}};
  EXPECT_EQ(keys(sendable(stream_of({item(1), item(2), item(3)}, true))),
            (std::vector<std::string>{"item|2"}));
  EXPECT_EQ(keys(sendable(stream_of({item(1), item(2)}, true, "deDE"))),
            (std::vector<std::string>{"item|1", "item|2"}));
}

// A rejection hides a record only while its stored fingerprint matches the one computed now with
// the current application version.
TEST_F(SendableRecords, RejectedUnderThePresentFingerprintOnly) {
  const SightingStream s = stream_of({vendor(1), vendor(2)});
  auto& rejected = ledger_.delivery[DELIVERY].rejected["inst:stream"];
  rejected["vendor|1|5"] = sync_fingerprint(s.facts[0], s.client, account::SITE_APP_VERSION);
  // Rejected by an older version of the application: offered again.
  rejected["vendor|2|5"] = sync_fingerprint(s.facts[1], s.client, "0.1.16");
  EXPECT_EQ(keys(sendable(s)), (std::vector<std::string>{"vendor|2|5"}));
}

// A record waiting in another account's queue under the same stream key is withheld. A queue under
// a different stream key ("inst:elsewhere") does not withhold it, and neither does this account's
// own queue.
TEST_F(SendableRecords, RecordsWaitingInAnotherAccountsQueueAreLeftOut) {
  const SightingStream s = stream_of({vendor(1), vendor(2)});
  Batch other;
  other.checkpoints = {{"vendor|1|5", Value("x")}};
  ledger_.delivery["inst/other"].pending["inst:stream"].push_back(other);
  ledger_.delivery["inst/third"].pending["inst:elsewhere"].push_back(
      Batch{Value(), {{"vendor|2|5", Value("x")}}, 0});
  EXPECT_EQ(keys(sendable(s)), (std::vector<std::string>{"vendor|2|5"}));
  // This account's own queue does not count.
  ledger_.delivery[DELIVERY].pending["inst:stream"].push_back(
      Batch{Value(), {{"vendor|2|5", Value("x")}}, 0});
  EXPECT_EQ(keys(sendable(s)), (std::vector<std::string>{"vendor|2|5"}));

  ledger_.delivery.erase("inst/other");
  EXPECT_EQ(keys(sendable(s)), (std::vector<std::string>{"vendor|1|5", "vendor|2|5"}));
}

// Discovery records with no entry in `sent` are offered before those already sent, with the fact
// order kept within each part. Regular records keep fact order whatever `sent` holds.
TEST_F(SendableRecords, DiscoveriesNeverAcceptedComeFirst) {
  const SightingStream s = stream_of({item(1), item(2), item(3), item(4)}, true);
  ledger_.sent["inst:stream"]["item|1"] = Value("old");
  ledger_.sent["inst:stream"]["item|3"] = Value("old");
  EXPECT_EQ(keys(sendable(s)), (std::vector<std::string>{"item|2", "item|4", "item|1", "item|3"}));

  const SightingStream r = stream_of({vendor(1), vendor(2)});
  ledger_.sent["inst:stream"]["vendor|1|5"] = Value("old");
  EXPECT_EQ(keys(sendable(r)), (std::vector<std::string>{"vendor|1|5", "vendor|2|5"}));
}

}  // namespace
}  // namespace quorvane::sightings
