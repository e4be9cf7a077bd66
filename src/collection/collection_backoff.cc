/*
 * Computes the doubling upload wait, clamping the shift count at 16 and the result at
 * COLLECTION_LONGEST_WAIT_SECS; zero failures waits like one.
 */
#include "collection/collection_backoff.h"

#include <algorithm>

namespace quorvane::collection {

std::uint64_t collection_backoff_secs(std::uint32_t failures) {
  // Example: the eighth failure gives 7 doublings, 600 · 128 = 76,800, clamped below to 43,200;
  // the cap of 16 keeps the shift far inside 64 bits.
  const std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 16);
  return std::min(COLLECTION_FIRST_WAIT_SECS << doublings, COLLECTION_LONGEST_WAIT_SECS);
}

}  // namespace quorvane::collection
