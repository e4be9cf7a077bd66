#pragma once

#include <string>

#include "base/value.h"

// The canonical JSON of a part: compact, every object's keys in ascending byte order. Its digest
// decides whether a part is sent again, and the same text, gzipped, is the body that is sent.
namespace quorvane::uploads {

// Appends the canonical text of `value` to `out` (base's canonical writer, unchanged: stored
// digests depend on every byte of it).
void write_canonical_json(const base::Value& value, std::string& out);

// SHA-256 of the text as 64 lower-case hexadecimal digits.
std::string part_digest(std::string_view canonical_text);

}  // namespace quorvane::uploads
