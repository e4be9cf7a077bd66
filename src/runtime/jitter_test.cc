#include "runtime/jitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quorvane::runtime {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t HALF = std::uint64_t{1} << 63;

// Hands out the scripted draws in order and counts how many were taken.
class Scripted final : public RandomSource {
 public:
  explicit Scripted(std::vector<std::uint64_t> draws) : draws_(std::move(draws)) {}
  std::uint64_t next_u64() override {
    EXPECT_LT(taken_, draws_.size()) << "drew more than was scripted";
    return taken_ < draws_.size() ? draws_[taken_++] : 0;
  }
  std::size_t taken() const { return taken_; }

 private:
  std::vector<std::uint64_t> draws_;
  std::size_t taken_ = 0;
};

TEST(Jitter, MapsDrawsAcrossTheWholeWindowAndRedrawsOnlyBiasedOnes) {
  struct Case {
    const char* name;
    std::chrono::milliseconds d;
    std::vector<std::uint64_t> draws;
    std::chrono::milliseconds expected;
    std::size_t taken;
  };
  const Case cases[] = {
      {"nothing to wait", 0ms, {}, 0ms, 0},
      {"negative counts as zero", -5ms, {}, 0ms, 0},
      {"largest draw reaches the end", 1000ms, {TOP}, 1000ms, 1},
      {"middle draw lands in the middle", 1000ms, {HALF}, 500ms, 1},
      {"one step wide", 1ms, {HALF - 1, HALF}, 0ms, 1},
      {"upper half of a one-step window", 1ms, {HALF}, 1ms, 1},
      // 1001 does not divide 2^64, so the very lowest draws would make 0 a little more likely
      // than 1000: they are drawn again.
      {"biased draw is redrawn", 1000ms, {0, TOP}, 1000ms, 2},
      // 1024 divides 2^64: no draw is biased, 0 stands.
      {"power of two keeps every draw", 1023ms, {0}, 0ms, 1},
      {"ten minutes", 600'000ms, {TOP}, 600'000ms, 1},
  };
  for (const auto& c : cases) {
    Scripted source(c.draws);
    EXPECT_EQ(jitter(c.d, source), c.expected) << c.name;
    EXPECT_EQ(source.taken(), c.taken) << c.name;
  }
}

TEST(Jitter, TheSystemSourceStaysInsideTheWindow) {
  for (int i = 0; i < 1000; ++i) {
    const auto wait = jitter(3ms);
    ASSERT_GE(wait, 0ms);
    ASSERT_LE(wait, 3ms);
  }
}

}  // namespace
}  // namespace quorvane::runtime
