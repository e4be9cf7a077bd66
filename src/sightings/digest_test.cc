/*
 * Pins json_digest to fixed outputs and checks which changes move record_digest and
 * sync_fingerprint. Any change to the canonical JSON text or the hash fails the golden cases.
 */
#include "sightings/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// Stored checkpoints were made with these; a change to the canonical text or the hash breaks
// every player's ledger, so they are pinned here.
TEST(JsonDigest, GoldenDigests) {
  struct Case {
    Value value;
    const char* digest;
  };
  // The cases cover null, nested maps with keys out of order, control and multi-byte characters,
  // very large and very small floats, a negative integer and an empty map.
  const Case cases[] = {
      {Value(), "74234e98afe7498f"},
      {Value(base::Map{{"k", Value("npc")},
                       {"npc", Value(1234)},
                       {"map", Value(1429)},
                       {"x", Value(0.4567)},
                       {"y", Value(0.123)}}),
       "ac1bc2563c9a0fd5"},
      {Value(1.0), "d0ff5974b6aa52cf"},
      {Value(base::Map{{"b", Value(base::Map{{"d", Value()}, {"c", Value(true)}})},
                       {"a", Value(base::List{Value(1), Value(2.5), Value("x\n\x01\xc3\xa9")})}}),
       "9e6897275a2fee84"},
      {Value(base::List{Value(1e21), Value(9223372036854775807.0), Value(0.0001), Value(-3)}),
       "32832d59fe22eafe"},
      {Value(base::Map{}), "44136fa355b3678a"},
      {Value(""), "12ae32cb1ec02d01"},
  };
  // On a failure the input's JSON text is printed next to the mismatch.
  for (const auto& c : cases) EXPECT_EQ(json_digest(c.value), c.digest) << base::to_json(c.value);
}

TEST(JsonDigest, IntegersAndFloatsDiffer) {
  // Integer 1 and float 1.0 give different canonical text, so a number that changes type gets a
  // new checkpoint.
  EXPECT_NE(json_digest(Value(1)), json_digest(Value(1.0)));
}

TEST(RecordDigest, SeenByDoesNotCountOtherMembersDo) {
  const Value base_record(base::Map{
      {"k", Value("npc")}, {"name", Value("Hogger")}, {"npc", Value(448)}, {"x", Value(0.5)}});
  Value seen = base_record;
  seen.as_map().set("seen_by", Value("Thrall-Realm"));
  // With "seen_by" dropped, the digest equals that of the same map never given one.
  EXPECT_EQ(record_digest(seen), json_digest(base_record));
  EXPECT_EQ(record_digest(base_record), json_digest(base_record));
  // Changing a kept member or adding a new one ("level") must change the digest.
  for (const auto& [member, changed] :
       {std::pair{"name", Value("Hogger!")}, {"x", Value(0.51)}, {"level", Value(11)}}) {
    Value other = seen;
    other.as_map().set(member, changed);
    EXPECT_NE(record_digest(other), record_digest(seen)) << member;
  }
}

TEST(SyncFingerprint, VersionClientAndRecordAsSent) {
  const Value record(base::Map{{"k", Value("item")}, {"item", Value(5)}, {"seen_by", Value("a")}});
  const Value client(base::Map{{"build", Value("11305")}});
  const Value fingerprint = sync_fingerprint(record, client, "0.1.17");
  EXPECT_EQ(fingerprint, Value(base::List{Value("0.1.17"), Value(json_digest(client)),
                                          Value(json_digest(record))}));
  // A new application version gives a new fingerprint, so a rejected record is offered again after
  // an update.
  EXPECT_NE(sync_fingerprint(record, client, "0.1.18"), fingerprint);
  // "seen_by" counts here: the record is remembered as it was sent.
  Value other_seen = record;
  other_seen.as_map().set("seen_by", Value("b"));
  // Unlike record_digest, a different "seen_by" changes the fingerprint.
  EXPECT_NE(sync_fingerprint(other_seen, client, "0.1.17"), fingerprint);
}

}  // namespace
}  // namespace quorvane::sightings
