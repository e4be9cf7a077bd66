/*
 * Counts the CPUs in this process's affinity mask, falling back to the hardware thread count if
 * that query fails.
 */
#include "base/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quorvane::base {

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  }
  // hardware_concurrency may return 0, hence the floor of 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace quorvane::base
