/*
 * Builds the digests behind checkpoints and rejection fingerprints. json_digest hashes canonical
 * JSON with SHA-256 and keeps 16 hex digits, record_digest applies that to a record with "seen_by"
 * left out, and sync_fingerprint lists the version with the client and full-record digests. A
 * relaxed atomic counts record_digest calls for the whole process.
 */
#include "sightings/digest.h"

#include <atomic>

#include "base/crypto.h"
#include "base/json.h"

namespace quorvane::sightings {

std::string json_digest(const base::Value& value) {
  return base::sha256_hex(base::to_json_canonical(value)).substr(0, 16);
}

namespace {
std::atomic<std::uint64_t> record_digests{0};
}  // namespace

std::uint64_t record_digests_made() {
  return record_digests.load(std::memory_order_relaxed);
}

std::string record_digest(const base::Value& record) {
  record_digests.fetch_add(1, std::memory_order_relaxed);
  // A record without "seen_by" is hashed as it is, with no copy made.
  if (record.get("seen_by") == nullptr) return json_digest(record);
  base::Map without;
  without.reserve(record.as_map().size());
  // Members are copied in their existing order; the canonical JSON text is left to settle key
  // order.
  for (const auto& [key, member] : record.as_map()) {
    if (key != "seen_by") without.append(key, member);
  }
  return json_digest(base::Value(std::move(without)));
}

base::Value sync_fingerprint(const base::Value& record, const base::Value& client,
                             std::string_view app_version) {
  return base::Value(base::List{base::Value(app_version), base::Value(json_digest(client)),
                                base::Value(json_digest(record))});
}

}  // namespace quorvane::sightings
