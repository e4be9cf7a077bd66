#pragma once

#include <cstddef>

#include "base/value.h"

namespace quorvane::base {

// Whether the compact JSON text of `v` (as `to_json` writes it) is at most `limit` bytes. Counts
// instead of writing, and stops as soon as the count passes the limit, so asking about a large
// value costs no more than the limit's worth of work.
bool json_size_within(const Value& v, std::size_t limit);

}  // namespace quorvane::base
