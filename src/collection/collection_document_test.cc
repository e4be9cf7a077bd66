/*
 * Tests the document's exact canonical text and digest, the full and probe bodies, the key form,
 * and which sources collection_digest selects. The parameterised suite stores one sent record for
 * source(INSTALL_A) under ACCOUNT_1 and checks ages on each side of the day and week resend
 * limits. The last test shows that records are kept apart per account and that a source without
 * trophies is never selected.
 */
#include "collection/collection_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "collection/collection_fixture.h"

namespace quorvane::collection {
namespace {

using test::ACCOUNT_1;
using test::ACCOUNT_2;
using test::DIGEST_A;
using test::INSTALL_A;
using test::INSTALL_B;

// A fixed clock value, so record times can be written as offsets from it.
constexpr std::uint64_t NOW = 1'750'000'000;

TEST(CollectionDocumentTest, CompactTextInKeyOrderAndItsDigest) {
  const base::Value document = build_collection_document(test::source(INSTALL_A));
  EXPECT_EQ(base::to_json(document),
            R"({"characters":[{"key":"Ann-Realm","level":60,"name":"Ann"}],"client":{"region":3},)"
            R"("install":"0123456789abcdef","trophies":[5,42],"v":1})");
  EXPECT_EQ(document_digest(document), DIGEST_A);
}

TEST(CollectionDocumentTest, ClientIsEmptyWithoutRegion) {
  sightings::CollectionSource plain = test::source(INSTALL_A, {5, 42}, std::nullopt);
  plain.characters.clear();
  const base::Value document = build_collection_document(plain);
  EXPECT_EQ(
      base::to_json(document),
      R"({"characters":[],"client":{},"install":"0123456789abcdef","trophies":[5,42],"v":1})");
  // The literal digest of exactly this text; any change in the document's form changes it.
  EXPECT_EQ(document_digest(document), "292387aae65ff0a3");
}

// Builds the character map with its keys in reverse order; canonical text sorts them, so the
// digest still equals DIGEST_A.
TEST(CollectionDocumentTest, DigestDoesNotDependOnHowACharacterWasBuilt) {
  sightings::CollectionSource unordered = test::source(INSTALL_A);
  unordered.characters[0] =
      base::Value(base::Map{{"name", "Ann"}, {"level", 60}, {"key", "Ann-Realm"}});
  EXPECT_EQ(document_digest(build_collection_document(unordered)), DIGEST_A);
}

// The digest passed in is written as given; full_body does not compute one itself.
TEST(CollectionDocumentTest, FullBodyCarriesTheDigestBetweenClientAndInstall) {
  EXPECT_EQ(full_body(test::source(INSTALL_A), DIGEST_A),
            R"({"characters":[{"key":"Ann-Realm","level":60,"name":"Ann"}],"client":{"region":3},)"
            R"("digest":"195c9eb01b9e01f1","install":"0123456789abcdef","trophies":[5,42],"v":1})");
}

TEST(CollectionDocumentTest, ProbeBodyHasExactlyFourMembers) {
  EXPECT_EQ(probe_body(INSTALL_A, DIGEST_A),
            R"({"digest":"195c9eb01b9e01f1","install":"0123456789abcdef","probe":true,"v":1})");
}

TEST(CollectionDocumentTest, KeyIsAccountColonInstall) {
  EXPECT_EQ(collection_key(ACCOUNT_1, INSTALL_A),
            std::string(ACCOUNT_1) + ":" + std::string(INSTALL_A));
}

// What the selection makes of source(INSTALL_A) given its record in `sent`.
struct SelectionCase {
  const char* name;
  std::optional<CollectionSent> sent;
  std::optional<bool> probe;  // none: not selected
};

class CollectionSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(CollectionSelectionTest, SelectsNewChangedAndOld) {
  const SelectionCase& c = GetParam();
  CollectionState state;
  // The record goes under the same key collection_digest computes for ACCOUNT_1, so the lookup
  // finds it.
  if (c.sent) state.sent[collection_key(ACCOUNT_1, INSTALL_A)] = *c.sent;
  const std::vector<sightings::CollectionSource> sources{test::source(INSTALL_A)};
  const auto selected = collection_digest(sources, state, ACCOUNT_1, NOW);
  if (!c.probe) {
    EXPECT_TRUE(selected.empty());
    return;
  }
  ASSERT_EQ(selected.size(), 1u);
  // The entry points into the caller's vector rather than holding a copy, so the sources must
  // outlive the result.
  EXPECT_EQ(selected[0].source, &sources[0]);
  EXPECT_EQ(selected[0].digest, DIGEST_A);
  EXPECT_EQ(selected[0].key, collection_key(ACCOUNT_1, INSTALL_A));
  EXPECT_EQ(selected[0].probe, *c.probe);
}

// A counted record needs 604,800 seconds of age and an uncounted one 86,400; one second short
// stays settled, and a counted record a day old is still fresh. A digest mismatch sends in full
// even right after acceptance, and a future time never resends.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionSelectionTest,
    ::testing::Values(
        SelectionCase{"New", std::nullopt, false},
        SelectionCase{"Changed", CollectionSent{"0000000000000000", NOW, true}, false},
        SelectionCase{"CountedWeekOld", CollectionSent{DIGEST_A, NOW - 604'800, true}, true},
        SelectionCase{"CountedAlmostWeekOld", CollectionSent{DIGEST_A, NOW - 604'799, true},
                      std::nullopt},
        SelectionCase{"CountedDayOld", CollectionSent{DIGEST_A, NOW - 86'400, true}, std::nullopt},
        SelectionCase{"UncountedDayOld", CollectionSent{DIGEST_A, NOW - 86'400, false}, true},
        SelectionCase{"UncountedAlmostDayOld", CollectionSent{DIGEST_A, NOW - 86'399, false},
                      std::nullopt},
        SelectionCase{"AcceptedInTheFuture", CollectionSent{DIGEST_A, NOW + 999'999, false},
                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectionSelectionTest, SkipsEmptyListsAndKeysPerAccount) {
  // INSTALL_B comes first with an empty trophy list, so the single result also shows that skipping
  // it does not stop later sources.
  const std::vector<sightings::CollectionSource> sources{test::source(INSTALL_B, {}),
                                                         test::source(INSTALL_A)};
  CollectionState state;
  state.sent[collection_key(ACCOUNT_1, INSTALL_A)] = CollectionSent{DIGEST_A, NOW, true};
  // Settled for the first account, new for the second; the empty list never goes out.
  EXPECT_TRUE(collection_digest(sources, state, ACCOUNT_1, NOW).empty());
  const auto selected = collection_digest(sources, state, ACCOUNT_2, NOW);
  ASSERT_EQ(selected.size(), 1u);
  // The key carries ACCOUNT_2, so ACCOUNT_1's settled record does not match it and the entry is
  // sent in full.
  EXPECT_EQ(selected[0].key, collection_key(ACCOUNT_2, INSTALL_A));
  EXPECT_FALSE(selected[0].probe);
}

}  // namespace
}  // namespace quorvane::collection
