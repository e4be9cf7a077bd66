/*
 * Reads the site's answer to one batch upload and turns it into an UploadAnswer. parse_receipt
 * accepts the receipt as an object or as a four-element array and passes both forms through
 * read_members. receipt_matches then checks the receipt against the batch's id and record count.
 * classify_upload_answer picks the kind from the HTTP status, using the receipt for 200 and the
 * error code for 400 and 403; nothing here keeps state.
 */
#include "sightings/delivery/receipt.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "base/value.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// One element that unsigned_integer refuses fails the whole list. An empty list gives an empty
// vector.
std::optional<std::vector<std::uint64_t>> read_positions(const Value& value) {
  if (!value.is_list()) return std::nullopt;
  std::vector<std::uint64_t> positions;
  positions.reserve(value.as_list().size());
  for (const Value& element : value.as_list()) {
    auto position = element.unsigned_integer();
    if (!position) return std::nullopt;
    positions.push_back(*position);
  }
  return positions;
}

// From the object form any pointer may be null when its member is absent, so that is checked
// first. After that the checks run in a fixed order, and the first failure decides the message.
std::expected<Receipt, std::string> read_members(const Value* id, const Value* accepted,
                                                 const Value* rejected, const Value* indexes) {
  if (id == nullptr || accepted == nullptr || rejected == nullptr || indexes == nullptr) {
    return std::unexpected("receipt lacks a member");
  }
  if (!id->is_string()) return std::unexpected("receipt batchId is not a text");
  auto accepted_count = accepted->unsigned_integer();
  auto rejected_count = rejected->unsigned_integer();
  if (!accepted_count || !rejected_count) return std::unexpected("receipt count is not an integer");
  auto positions = read_positions(*indexes);
  if (!positions) return std::unexpected("receipt rejectedIndexes is not a list of integers");
  return Receipt{std::string(id->as_string()), *accepted_count, *rejected_count,
                 std::move(*positions)};
}

// A body of statuses 400 and 403: {"error": {"code": "..."}}; none when it cannot be read.
std::optional<std::string> error_code(std::string_view body) {
  // A failure at any step gives nullopt, which compares unequal to every code, so the caller falls
  // back to its default kind.
  auto doc = base::parse_json(body);
  if (!doc) return std::nullopt;
  const Value* error = doc->get("error");
  if (error == nullptr) return std::nullopt;
  const base::String* code = error->get_string("code");
  if (code == nullptr) return std::nullopt;
  return std::string(*code);
}

}  // namespace

// A JSON parse failure passes on the parser's own message.
std::expected<Receipt, std::string> parse_receipt(std::string_view text) {
  auto doc = base::parse_json(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->is_map()) {
    return read_members(doc->get("batchId"), doc->get("accepted"), doc->get("rejected"),
                        doc->get("rejectedIndexes"));
  }
  if (doc->is_list()) {
    const base::List& list = doc->as_list();
    // The array form needs exactly four values; three or five are refused.
    if (list.size() != 4) return std::unexpected("receipt array is not four values");
    return read_members(&list[0], &list[1], &list[2], &list[3]);
  }
  return std::unexpected("receipt is neither an object nor an array");
}

// Example with a four-record batch and accepted 3, rejected 1, [2]: the id matches, one position
// for one rejection, 1 <= 4 and 4 - 1 == 3, no duplicate, and 2 < 4, so it matches. Checking
// rejected > n before n - rejected keeps the unsigned subtraction from wrapping.
bool receipt_matches(const Receipt& receipt, const Batch& batch) {
  const std::uint64_t n = batch.checkpoints.size();
  const base::String* id = batch.body.get_string("batchId");
  if (id == nullptr || *id != receipt.batch_id) return false;
  if (receipt.rejected_indexes.size() != receipt.rejected) return false;
  if (receipt.rejected > n || n - receipt.rejected != receipt.accepted) return false;
  // The receipt is read-only, so a copy is sorted. Sorting puts duplicates next to each other and
  // the largest position last for the bound check.
  std::vector<std::uint64_t> positions = receipt.rejected_indexes;
  std::sort(positions.begin(), positions.end());
  if (std::adjacent_find(positions.begin(), positions.end()) != positions.end()) return false;
  return positions.empty() || positions.back() < n;
}

// Only a 200 whose receipt parses and matches becomes Receipt. Any other 2xx, such as 201, and
// every status not listed become Retry.
UploadAnswer classify_upload_answer(int status, std::string_view body, const Batch& batch) {
  switch (status) {
    case 200: {
      auto receipt = parse_receipt(body);
      if (!receipt || !receipt_matches(*receipt, batch)) return {AnswerKind::Retry, {}};
      return {AnswerKind::Receipt, std::move(receipt->rejected_indexes)};
    }
    case 400:
      // Of 400 answers only the "invalid_request" code rejects the whole batch; any other or
      // unreadable body is retried.
      if (error_code(body) == "invalid_request") return {AnswerKind::RejectedWhole, {}};
      return {AnswerKind::Retry, {}};
    case 401:
      return {AnswerKind::SignedOut, {}};
    case 403:
      // A 403 is Forbidden unless its code is exactly "update_required", including when the body
      // is not JSON.
      if (error_code(body) == "update_required") return {AnswerKind::UpdateRequired, {}};
      return {AnswerKind::Forbidden, {}};
    case 413:
      return {AnswerKind::TooLarge, {}};
    case 429:
      return {AnswerKind::RateLimited, {}};
    default:
      return {AnswerKind::Retry, {}};
  }
}

}  // namespace quorvane::sightings
