#pragma once

#include <cstdint>

namespace quorvane::collection {

inline constexpr std::uint64_t COLLECTION_FIRST_WAIT_SECS = 600;
inline constexpr std::uint64_t COLLECTION_LONGEST_WAIT_SECS = 43'200;

// The wait after the given number (at least 1) of failed trophy uploads in a row:
// 600 · 2^(min(failures − 1, 16)) seconds, never more than 43,200 (from the eighth failure on).
std::uint64_t collection_backoff_secs(std::uint32_t failures);

}  // namespace quorvane::collection
