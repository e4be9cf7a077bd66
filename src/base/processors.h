#pragma once

namespace quorvane::base {

// The processors this process may run on (its CPU affinity, which a container or `taskset` can
// narrow below the machine's count), at least 1. Work split over threads uses this many.
unsigned usable_processors();

}  // namespace quorvane::base
