/*
 * Checks parse_receipt, receipt_matches and classify_upload_answer against hand-written site
 * answers and a batch built by batch_of. ParseReceipt shows which text shapes are accepted.
 * ReceiptMatches shows which parsed receipts fit a four-record batch. ClassifyUploadAnswer shows
 * the kind chosen for each status and body.
 */
#include "sightings/delivery/receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "base/value.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// The batch id that matching receipts carry; any other text fails the id check.
constexpr const char* ID = "0123456789abcdef0123456789abcdef";

// A queued batch of `n` records with the id ID.
Batch batch_of(std::size_t n) {
  // Only batchId and the checkpoint count matter to receipt_matches. The facts list is n nulls
  // just to keep the body's shape.
  Batch batch;
  batch.body = Value(base::Map{{"batchId", Value(ID)}, {"facts", Value(base::List(n))}});
  for (std::size_t i = 0; i < n; ++i) batch.checkpoints.emplace_back("k" + std::to_string(i), Value("c"));
  return batch;
}

std::string receipt(const std::string& id, const std::string& accepted, const std::string& rejected,
                    const std::string& indexes) {
  // Counts and indexes are inserted unquoted as raw JSON, so "3" becomes the number 3; only the id
  // is quoted.
  return R"({"batchId":")" + id + R"(","accepted":)" + accepted + R"(,"rejected":)" + rejected +
         R"(,"rejectedIndexes":)" + indexes + "}";
}

// The object form, the array form with surrounding spaces, and a reordered object with an extra
// member all give the same receipt.
TEST(ParseReceipt, ObjectOrArrayOfTheFourMembers) {
  for (const char* text :
       {R"({"batchId":"x","accepted":3,"rejected":1,"rejectedIndexes":[2]})",
        R"( ["x", 3, 1, [2]] )",
        R"({"rejectedIndexes":[2],"note":"extra members are fine","rejected":1,"accepted":3,"batchId":"x"})"}) {
    auto parsed = parse_receipt(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->batch_id, "x");
    EXPECT_EQ(parsed->accepted, 3u);
    EXPECT_EQ(parsed->rejected, 1u);
    EXPECT_EQ(parsed->rejected_indexes, std::vector<std::uint64_t>{2});
  }
}

TEST(ParseReceipt, RefusesAnythingLooser) {
  // In order: a missing member, a member twice, 3.0, an index 2.0, -1, a count given as text, a
  // numeric id, indexes not a list, trailing text, a second value, arrays of three and five, a
  // bare text, and empty input.
  const char* bad[] = {
      R"({"batchId":"x","accepted":3,"rejected":1})",
      R"({"batchId":"x","accepted":3,"rejected":1,"rejectedIndexes":[2],"accepted":3})",
      R"({"batchId":"x","accepted":3.0,"rejected":1,"rejectedIndexes":[2]})",
      R"({"batchId":"x","accepted":3,"rejected":1,"rejectedIndexes":[2.0]})",
      R"({"batchId":"x","accepted":-1,"rejected":1,"rejectedIndexes":[2]})",
      R"({"batchId":"x","accepted":"3","rejected":1,"rejectedIndexes":[2]})",
      R"({"batchId":7,"accepted":3,"rejected":1,"rejectedIndexes":[2]})",
      R"({"batchId":"x","accepted":3,"rejected":1,"rejectedIndexes":2})",
      R"({"batchId":"x","accepted":3,"rejected":1,"rejectedIndexes":[2]} x)",
      R"({"batchId":"x","accepted":3,"rejected":1,"rejectedIndexes":[2]}{})",
      R"(["x",3,1])",
      R"(["x",3,1,[2],0])",
      R"("x")",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_receipt(text).has_value()) << text;
}

// A fit receipt needs the batch's id, accepted plus rejected equal to 4, and distinct positions
// below 4, one per rejection; each bad case breaks exactly one of these.
TEST(ReceiptMatches, OnlyAReceiptThatAccountsForEveryRecordOfThisBatch) {
  const Batch four = batch_of(4);
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {receipt(ID, "3", "1", "[2]"), true},
      {receipt(ID, "4", "0", "[]"), true},
      {receipt(ID, "0", "4", "[3,0,2,1]"), true},
      {receipt("ffffffffffffffffffffffffffffffff", "3", "1", "[2]"), false},
      {receipt(ID, "2", "2", "[2,2]"), false},
      {receipt(ID, "3", "1", "[4]"), false},
      {receipt(ID, "3", "2", "[1]"), false},
      {receipt(ID, "2", "1", "[1]"), false},
      {receipt(ID, "0", "5", "[0,1,2,3,4]"), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_receipt(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(receipt_matches(*parsed, four), c.valid) << c.text;
  }
  // A batch body without a batchId never matches, even against an otherwise perfect receipt.
  Batch no_id = four;
  no_id.body.as_map().erase("batchId");
  EXPECT_FALSE(receipt_matches(*parse_receipt(receipt(ID, "4", "0", "[]")), no_id));
}

// A valid receipt under 201 is still Retry. A 403 with an HTML body is Forbidden. The last check
// shows the rejected positions are passed through for a Receipt.
TEST(ClassifyUploadAnswer, EveryStatusAndBody) {
  const Batch four = batch_of(4);
  struct Case {
    int status;
    std::string body;
    AnswerKind kind;
  } cases[] = {
      {200, receipt(ID, "3", "1", "[2]"), AnswerKind::Receipt},
      {200, receipt(ID, "3", "1", "[4]"), AnswerKind::Retry},
      {200, "not json", AnswerKind::Retry},
      {200, "", AnswerKind::Retry},
      {400, R"({"error":{"code":"invalid_request"}})", AnswerKind::RejectedWhole},
      {400, R"({"error":{"code":"too_many"}})", AnswerKind::Retry},
      {400, "", AnswerKind::Retry},
      {401, "", AnswerKind::SignedOut},
      {403, R"({"error":{"code":"update_required"}})", AnswerKind::UpdateRequired},
      {403, R"({"error":{"code":"banned"}})", AnswerKind::Forbidden},
      {403, "", AnswerKind::Forbidden},
      {403, "<html>", AnswerKind::Forbidden},
      {413, "", AnswerKind::TooLarge},
      {429, "", AnswerKind::RateLimited},
      {201, receipt(ID, "4", "0", "[]"), AnswerKind::Retry},
      {404, "", AnswerKind::Retry},
      {500, "", AnswerKind::Retry},
      {302, "", AnswerKind::Retry},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_upload_answer(c.status, c.body, four).kind, c.kind)
        << c.status << " " << c.body;
  }
  EXPECT_EQ(classify_upload_answer(200, receipt(ID, "3", "1", "[2]"), four).rejected,
            std::vector<std::uint64_t>{2});
}

}  // namespace
}  // namespace quorvane::sightings
