/*
 * Reads, checks, writes and atomically saves the collection state file. parse_collection_state
 * checks each top-level member and hands each sent record to read_sent, returning the first error
 * text. read_collection_sent turns any read or parse failure into the default state, and
 * save_collection_state writes collection_state_text's output and logs a failed write before
 * returning it.
 */
#include "collection/collection_sent.h"

#include <limits>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/value.h"
#include "collection/collection_log.h"
#include "collection/collection_step.h"

namespace quorvane::collection {
namespace {

namespace fs = std::filesystem;

// About a hundred bytes per account and installation; the bound only keeps a file someone else
// put there from filling memory.
constexpr std::size_t MAX_STATE_BYTES = std::size_t{16} << 20;

std::string wrong_type(std::string_view key, std::string_view wanted) {
  return "`" + std::string(key) + "` is not " + std::string(wanted);
}

// Accepts exactly what document_digest produces: sixteen characters from 0-9 and a-f, so
// upper-case hex is refused.
bool is_digest(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Presence is checked before type, so a record missing both fields reports `digest` first;
// `counted` is optional and defaults to false.
std::expected<CollectionSent, std::string> read_sent(const base::Value& value) {
  if (!value.is_map()) return std::unexpected("a sent record is not an object");
  const base::Value* digest = value.get("digest");
  const base::Value* at = value.get("at");
  if (!digest) return std::unexpected("missing field `digest`");
  if (!at) return std::unexpected("missing field `at`");
  if (!digest->is_string() || !is_digest(digest->as_string())) {
    return std::unexpected(wrong_type("digest", "16 hexadecimal digits"));
  }
  // Per the tests, a negative or fractional number such as 2.0 gives no unsigned integer and is
  // refused.
  const auto seconds = at->unsigned_integer();
  if (!seconds) return std::unexpected(wrong_type("at", "an unsigned integer"));
  CollectionSent sent{std::string(digest->as_string()), *seconds, false};
  if (const base::Value* counted = value.get("counted")) {
    if (!counted->is_bool()) return std::unexpected(wrong_type("counted", "a boolean"));
    sent.counted = counted->as_bool();
  }
  return sent;
}

}  // namespace

std::expected<CollectionState, std::string> parse_collection_state(std::string_view text) {
  auto root = base::parse_json(text);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!root->is_map()) return std::unexpected("the state is not an object");
  CollectionState state;
  if (const base::Value* sent = root->get("sent")) {
    if (!sent->is_map()) return std::unexpected(wrong_type("sent", "an object"));
    for (const auto& [key, record] : sent->as_map()) {
      auto entry = read_sent(record);
      // One bad record refuses the whole state instead of dropping only that record.
      if (!entry) return std::unexpected(std::move(entry.error()));
      state.sent.insert_or_assign(std::string(key), std::move(*entry));
    }
  }
  if (const base::Value* failures = root->get("failures")) {
    const auto count = failures->unsigned_integer();
    // The count is read as 64 bits; the range check keeps the narrowing cast below from wrapping,
    // so 4,294,967,296 is refused.
    if (!count || *count > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(wrong_type("failures", "an unsigned 32-bit integer"));
    }
    state.failures = static_cast<std::uint32_t>(*count);
  }
  if (const base::Value* retry_at = root->get("retry_at")) {
    const auto seconds = retry_at->unsigned_integer();
    if (!seconds) return std::unexpected(wrong_type("retry_at", "an unsigned integer"));
    state.retry_at = *seconds;
  }
  if (const base::Value* owner = root->get("wait_owner")) {
    if (!owner->is_string()) return std::unexpected(wrong_type("wait_owner", "a string"));
    state.wait_owner = owner->as_string();
  }
  return state;
}

CollectionState read_collection_sent(const fs::path& archive) {
  auto text = base::read_file(archive / COLLECTION_SENT_FILE, MAX_STATE_BYTES);
  // Any read failure, such as a missing folder, a link or a FIFO, gives the default state; the
  // error text is dropped.
  if (!text) return {};
  auto state = parse_collection_state(*text);
  if (!state) return {};
  return std::move(*state);
}

std::string collection_state_text(const CollectionState& state) {
  base::Map sent;
  for (const auto& [key, record] : state.sent) {
    // Every record writes all three fields, counted false included, and the map iterates in key
    // byte order, so the text is the same for equal states.
    sent.append(
        key, base::Map{{"digest", record.digest}, {"at", record.at}, {"counted", record.counted}});
  }
  // Plain to_json keeps the insertion order sent, failures, retry_at, wait_owner rather than
  // sorting keys as the document's canonical text does.
  return base::to_json(base::Map{{"sent", std::move(sent)},
                                 {"failures", state.failures},
                                 {"retry_at", state.retry_at},
                                 {"wait_owner", state.wait_owner}});
}

std::expected<void, std::string> save_collection_state(const fs::path& archive,
                                                       const CollectionState& state) {
  const fs::path file = archive / COLLECTION_SENT_FILE;
  auto written = base::write_file_atomic(file, collection_state_text(state));
  // Logging here lets callers ignore the returned error, as collection_step does.
  if (!written) collection_log("collection " + shown(file.string()) + ": " + written.error());
  return written;
}

}  // namespace quorvane::collection
