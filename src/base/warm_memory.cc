#include "base/warm_memory.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>

#include "base/value_arena.h"

namespace quorvane::base {
namespace {

using Clock = std::chrono::steady_clock;

struct Keeper {
  GiveBack give_back = nullptr;
  unsigned long generation = 0;  // one more each time its owner keeps memory
  bool keeps = false;
};

// A few kinds of memory are kept warm in all; each registers once.
constexpr std::size_t MAX_KEEPERS = 4;

struct Registry {
  std::mutex mutex;
  std::condition_variable wake;
  std::array<Keeper, MAX_KEEPERS> keepers;
  bool sweeping = false;  // the sweeping thread runs
};

// Never destroyed, since the sweeping thread may outlive the program's static objects; and made in
// static storage, since it is first needed in destructors, which must not fail.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const the_registry = ::new (storage) Registry;
  return *the_registry;
}

void sweep() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (;;) {
    r.wake.wait_for(lock, KEEP_WARM_FOR / 2);
    std::array<Keeper, MAX_KEEPERS> seen = r.keepers;
    lock.unlock();
    const Clock::time_point unused_since = Clock::now() - KEEP_WARM_FOR;
    std::array<bool, MAX_KEEPERS> still{};
    for (std::size_t i = 0; i < MAX_KEEPERS; ++i) {
      if (seen[i].keeps) still[i] = seen[i].give_back(unused_since);
    }
    lock.lock();
    bool any = false;
    for (std::size_t i = 0; i < MAX_KEEPERS; ++i) {
      Keeper& keeper = r.keepers[i];
      // Memory kept again while it was giving back stays in its owner's hands: keep sweeping.
      if (keeper.keeps && !still[i] && keeper.generation == seen[i].generation) {
        keeper.keeps = false;
      }
      any = any || keeper.keeps;
    }
    if (!any) {
      r.sweeping = false;
      return;
    }
  }
}

}  // namespace

void keep_warm(GiveBack give_back) {
  // The registry and the sweeping thread live on after any tree being built meanwhile.
  const ValueArena::Outside outside;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    Keeper* keeper = nullptr;
    for (Keeper& k : r.keepers) {
      if (k.give_back == give_back || k.give_back == nullptr) {
        keeper = &k;
        break;
      }
    }
    if (keeper != nullptr) {
      keeper->give_back = give_back;
      ++keeper->generation;
      keeper->keeps = true;
      if (r.sweeping) return;
      try {
        std::thread(sweep).detach();
        r.sweeping = true;
        return;
      } catch (...) {
        keeper->keeps = false;
      }
    }
  }
  // No thread to give it back later (or no room to register): nothing is kept.
  give_back(Clock::time_point::max());
}

void give_back_warm_memory() {
  std::array<Keeper, MAX_KEEPERS> all;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    all = r.keepers;
  }
  for (const Keeper& keeper : all) {
    if (keeper.give_back != nullptr) keeper.give_back(Clock::time_point::max());
  }
}

}  // namespace quorvane::base
