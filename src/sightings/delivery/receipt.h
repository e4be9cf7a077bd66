#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sightings/ledger.h"

// What the site answers to one uploaded batch, and what the run makes of it. Pure.
namespace quorvane::sightings {

// The site's receipt for an accepted upload: an object with "batchId", "accepted", "rejected"
// and "rejectedIndexes" (other members ignored), or an array of those four values in that order.
struct Receipt {
  std::string batch_id;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;
  std::vector<std::uint64_t> rejected_indexes;
};

// Strict: one JSON value and nothing after it, no member given twice anywhere, all four members,
// counts and positions JSON integers from 0 up (2.0 is not one).
std::expected<Receipt, std::string> parse_receipt(std::string_view text);

// Whether the receipt answers `batch`: its id, distinct positions below the batch's record count
// as many as "rejected", and "accepted" plus "rejected" making that count.
bool receipt_matches(const Receipt& receipt, const Batch& batch);

enum class AnswerKind {
  Receipt,         // apply the receipt's rejected positions, accept the rest
  RejectedWhole,   // every record rejected
  TooLarge,        // split the batch, or reject a one-record batch whole
  RateLimited,     // pause the stream's kind until the next midnight UTC
  Retry,           // keep the batch queued and try again in a later run
  SignedOut,       // 401
  UpdateRequired,  // 403 "update_required"
  Forbidden,       // any other 403
};

struct UploadAnswer {
  AnswerKind kind = AnswerKind::Retry;
  std::vector<std::uint64_t> rejected;  // positions, for a receipt
};

// The answer kind of a response to `batch`'s upload.
UploadAnswer classify_upload_answer(int status, std::string_view body, const Batch& batch);

}  // namespace quorvane::sightings
