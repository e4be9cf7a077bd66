#include "runtime/jitter.h"

#include <mutex>
#include <random>

namespace quorvane::runtime {
namespace {

class SystemRandom final : public RandomSource {
 public:
  SystemRandom() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine_.seed(seed);
  }

  std::uint64_t next_u64() override {
    std::lock_guard lock(mutex_);
    return engine_();
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

std::chrono::milliseconds jitter(std::chrono::milliseconds d, RandomSource& random) {
  if (d.count() <= 0) return std::chrono::milliseconds(0);
  // Multiply and keep the high half (D. Lemire's method): the draw x in [0, 2^64) maps to
  // floor(x * range / 2^64), so small draws give small waits and the largest draw gives d. The
  // low half tells the few draws that would make some results one step more likely; those are
  // redrawn.
  const auto range = static_cast<std::uint64_t>(d.count()) + 1;
  for (;;) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(random.next_u64()) * static_cast<unsigned __int128>(range);
    const auto low = static_cast<std::uint64_t>(product);
    if (low >= range || low >= (0 - range) % range) {
      return std::chrono::milliseconds(static_cast<std::int64_t>(product >> 64));
    }
  }
}

std::chrono::milliseconds jitter(std::chrono::milliseconds d) {
  return jitter(d, system_random());
}

}  // namespace quorvane::runtime
