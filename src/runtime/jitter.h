#pragma once

#include <chrono>
#include <cstdint>

// A random wait inside a window, so that many clients woken by the same event don't all reach the
// site in the same second.
namespace quorvane::runtime {

// Uniformly distributed 64-bit numbers. Implementations say whether they may be shared between
// threads.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint64_t next_u64() = 0;
};

// The process's source: a 64-bit Mersenne Twister seeded from the operating system's random
// device, behind a lock so any thread may draw from it. Not for secrets.
RandomSource& system_random();

// A whole number of milliseconds from 0 to `d`, both ends included, every value equally likely.
// A negative `d` counts as zero. Numbers that would favour some values are drawn again (rarely more
// than once), so the result carries no modulo bias.
std::chrono::milliseconds jitter(std::chrono::milliseconds d, RandomSource& random);
// The same on `system_random()`.
std::chrono::milliseconds jitter(std::chrono::milliseconds d);

}  // namespace quorvane::runtime
