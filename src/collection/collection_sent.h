#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// "collection-sent.json" in the archive folder: the last document the site accepted per site
// account and installation, and the back-off of the one account whose uploads failed last. It only
// saves work: a missing, unreadable or damaged file means every document is offered again in full.
//
// File form: compact JSON with the keys in this order (`sent` by key bytes):
//   {"sent":{KEY:{"digest":H,"at":S,"counted":B}},"failures":N,"retry_at":S,"wait_owner":KEY}
namespace quorvane::collection {

struct CollectionSent {
  std::string digest;    // 16 lower-case hex digits
  std::uint64_t at = 0;  // Unix seconds of the step that was answered
  bool counted = false;  // the site counted at least one trophy
  friend bool operator==(const CollectionSent&, const CollectionSent&) = default;
};

struct CollectionState {
  std::map<std::string, CollectionSent, std::less<>> sent;  // collection key -> last acceptance
  std::uint32_t failures = 0;  // failed uploads in a row for `wait_owner`
  std::uint64_t retry_at = 0;  // no upload for `wait_owner` before this time
  std::string wait_owner;      // account key whose failures set `retry_at`
  friend bool operator==(const CollectionState&, const CollectionState&) = default;
};

// The whole file's text, read strictly: a key given twice, a member of the wrong type, a `sent`
// record without `digest` or `at`, or a count out of range is an error. Unknown keys are ignored.
std::expected<CollectionState, std::string> parse_collection_state(std::string_view text);

// The state in `archive`, or the default one when the file is missing, unreadable or invalid. The
// file is opened the safe way with a bounded read: a link is not followed and a FIFO never waits.
CollectionState read_collection_sent(const std::filesystem::path& archive);

// The file's exact bytes.
std::string collection_state_text(const CollectionState& state);

// Writes the file atomically. A failure is written to stderr as "collection PATH: ERROR" and also
// returned; the caller goes on with the state it holds.
std::expected<void, std::string> save_collection_state(const std::filesystem::path& archive,
                                                       const CollectionState& state);

}  // namespace quorvane::collection
