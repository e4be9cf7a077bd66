/*
 * Tests the state file's exact text, a round trip through the parser, defaults for missing
 * members, and the refusal of damaged input. Each damaged text must fail to parse and also read
 * back from disk as the default state. Further cases check that a missing folder, a FIFO or a
 * symbolic link in the file's place gives the default state, and that a save writes the expected
 * bytes and reports an unwritable path on stderr.
 */
#include "collection/collection_sent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "collection/collection_step.h"
#include "tests/support/test_files.h"

namespace quorvane::collection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The largest values the fields hold, 2^32−1 failures and 2^64−1 for retry_at, show that the full
// range survives writing and reading.
constexpr std::string_view STORED =
    R"({"sent":{"1:aa":{"digest":"0123456789abcdef","at":1750000000,"counted":true},)"
    R"("2:aa":{"digest":"fedcba9876543210","at":5,"counted":false}},)"
    R"("failures":4294967295,"retry_at":18446744073709551615,"wait_owner":"2"})";

CollectionState stored_state() {
  CollectionState state;
  // Inserted out of key order, so the written text shows that `sent` follows key order, not
  // insertion.
  state.sent["2:aa"] = CollectionSent{"fedcba9876543210", 5, false};
  state.sent["1:aa"] = CollectionSent{"0123456789abcdef", 1'750'000'000, true};
  state.failures = 4'294'967'295u;
  state.retry_at = 18'446'744'073'709'551'615u;
  state.wait_owner = "2";
  return state;
}

TEST(CollectionSentTest, WritesCompactInTableOrder) {
  EXPECT_EQ(collection_state_text(stored_state()), STORED);
  EXPECT_EQ(collection_state_text({}), R"({"sent":{},"failures":0,"retry_at":0,"wait_owner":""})");
}

TEST(CollectionSentTest, ReadsWhatItWrote) {
  EXPECT_EQ(parse_collection_state(STORED), stored_state());
}

TEST(CollectionSentTest, MissingKeysTakeTheirDefaults) {
  EXPECT_EQ(parse_collection_state("{}"), CollectionState{});
  // Unknown members at both levels are ignored, and a record without `counted` gets false.
  auto state = parse_collection_state(
      R"({"sent":{"k":{"at":7,"digest":"0123456789abcdef","extra":[1]}},"other":null})");
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->sent.at("k"), (CollectionSent{"0123456789abcdef", 7, false}));
}

struct DamagedCase {
  const char* name;
  const char* text;
};

class CollectionSentDamagedTest : public ::testing::TestWithParam<DamagedCase> {};

// Each of these counts as the default state, whether parsed or read from the archive folder.
TEST_P(CollectionSentDamagedTest, CountsAsDefault) {
  EXPECT_FALSE(parse_collection_state(GetParam().text).has_value());
  test::TempDir tmp;
  // Written under the real file name so the bounded read and the parser both run on it.
  test::write_text(tmp.path() / COLLECTION_SENT_FILE, GetParam().text);
  EXPECT_EQ(read_collection_sent(tmp.path()), CollectionState{});
}

// Each case breaks one rule: bad JSON, a wrong root, a duplicate key or trailing text, a missing
// or malformed record field, or a top-level member of the wrong type or range.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionSentDamagedTest,
    ::testing::Values(
        DamagedCase{"NotJson", R"({"sent":{})"}, DamagedCase{"Empty", ""},
        DamagedCase{"NotAnObject", "[]"}, DamagedCase{"TrailingText", R"({"failures":1} x)"},
        DamagedCase{"DuplicateKey", R"({"failures":1,"failures":2})"},
        DamagedCase{"SentNotAnObject", R"({"sent":[]})"},
        DamagedCase{"RecordNotAnObject", R"({"sent":{"k":1}})"},
        DamagedCase{"NoDigest", R"({"sent":{"k":{"at":1}}})"},
        DamagedCase{"NoAt", R"({"sent":{"k":{"digest":"0123456789abcdef"}}})"},
        DamagedCase{"ShortDigest", R"({"sent":{"k":{"digest":"0123","at":1}}})"},
        DamagedCase{"UpperCaseDigest", R"({"sent":{"k":{"digest":"0123456789ABCDEF","at":1}}})"},
        DamagedCase{"NegativeAt", R"({"sent":{"k":{"digest":"0123456789abcdef","at":-1}}})"},
        DamagedCase{"FloatAt", R"({"sent":{"k":{"digest":"0123456789abcdef","at":2.0}}})"},
        DamagedCase{"CountedNotBool",
                    R"({"sent":{"k":{"digest":"0123456789abcdef","at":1,"counted":1}}})"},
        DamagedCase{"FailuresAbove32Bits", R"({"failures":4294967296})"},
        DamagedCase{"FailuresFloat", R"({"failures":1.0})"},
        DamagedCase{"RetryAtText", R"({"retry_at":"5"})"},
        DamagedCase{"WaitOwnerNull", R"({"wait_owner":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectionSentTest, MissingFileIsDefault) {
  test::TempDir tmp;
  // The archive folder itself does not exist, so the read fails before any parsing.
  EXPECT_EQ(read_collection_sent(tmp.path() / "no-such-folder"), CollectionState{});
}

TEST(CollectionSentTest, FifoIsDefaultWithoutWaiting) {
  test::TempDir tmp;
  const fs::path fifo = tmp.path() / COLLECTION_SENT_FILE;
  ASSERT_TRUE(test::make_fifo(fifo));
  // Starts from a non-default state, so the check below proves the read ran and gave the default.
  CollectionState state = stored_state();
  // Opening a FIFO with no writer could block; the read must finish within two seconds.
  EXPECT_TRUE(test::returns_within(2s, {fifo}, [&] { state = read_collection_sent(tmp.path()); }));
  EXPECT_EQ(state, CollectionState{});
}

TEST(CollectionSentTest, LinkIsNotFollowed) {
  test::TempDir tmp;
  test::write_text(tmp.path() / "elsewhere.json", STORED);
  // The link points at a valid state file, so a default result shows the link was not followed.
  fs::create_symlink(tmp.path() / "elsewhere.json", tmp.path() / COLLECTION_SENT_FILE);
  EXPECT_EQ(read_collection_sent(tmp.path()), CollectionState{});
}

TEST(CollectionSentTest, SaveWritesTheBytesAndReportsAFailure) {
  test::TempDir tmp;
  const fs::path archive = tmp.path() / "archive";
  // The archive subfolder is not made first, so this success shows the save creates it.
  ASSERT_TRUE(save_collection_state(archive, stored_state()).has_value());
  EXPECT_EQ(test::read_text(archive / COLLECTION_SENT_FILE), STORED);
  EXPECT_EQ(read_collection_sent(archive), stored_state());

  // An archive "folder" that is a file: nothing can be written below it.
  const fs::path blocked = tmp.path() / "file";
  test::write_text(blocked, "x");
  ::testing::internal::CaptureStderr();
  const auto saved = save_collection_state(blocked / "archive", stored_state());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved.has_value());
  // Stderr holds exactly one line: the prefix, the path and the same error text that is returned.
  EXPECT_EQ(err, "collection " + (blocked / "archive" / COLLECTION_SENT_FILE).string() + ": " +
                     saved.error() + "\n");
}

}  // namespace
}  // namespace quorvane::collection
