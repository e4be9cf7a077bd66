/*
 * Rng keeps one 64-bit state that each next() call advances before mixing it into its output. The
 * bounded helpers all derive their results from next() through below().
 */
#pragma once

// The generators' random source: splitmix64, so the same seed gives the same file everywhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::bench {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are inclusive: between(1, 6) calls below(6), which gives 0 to 5, so the result is 1
  // to 6.
  int between(int low, int high) { return low + below(high - low + 1); }
  // chance(30) is true when below(100) gives 0 to 29.
  bool chance(int percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }
  const std::string& pick_from(const std::vector<std::string>& items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

 private:
  std::uint64_t state_;
};

}  // namespace quorvane::bench
