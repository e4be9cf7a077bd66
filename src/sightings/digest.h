#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/value.h"

namespace quorvane::sightings {

// The first 16 lower-case hexadecimal digits of SHA-256 over the value's canonical JSON text.
// Checkpoints stored in earlier runs are compared with new digests, so the text (and with it
// this answer) must never change for the same value.
std::string json_digest(const base::Value& value);

// The digest a record is checkpointed under: its "seen_by" member does not count, so a record
// seen again by another character is not sent again.
std::string record_digest(const base::Value& record);
// How many record digests this process has made; the benchmarks check that a run digests each
// record no more often than it must.
std::uint64_t record_digests_made();

// What a rejected record is remembered by: [the application's version text, the digest of the
// stream's client facts, the digest of the record as sent, "seen_by" included]. The record is
// offered again only when one of the three changes.
base::Value sync_fingerprint(const base::Value& record, const base::Value& client,
                             std::string_view app_version);

}  // namespace quorvane::sightings
