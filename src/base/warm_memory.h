#pragma once

#include <chrono>

// Memory kept between reads that follow one another: the buffer of the last file read, the partly
// filled chunk of the small trees. On a virtual machine a fresh page costs tens of microseconds to
// find and clear, so a folder of files read one after another spent most of its time on pages the
// previous file had just given back. What is kept goes back to the system once nothing has used it
// for KEEP_WARM_FOR, from a thread that runs only while something is kept. Thread-safe.
namespace quorvane::base {

inline constexpr std::chrono::milliseconds KEEP_WARM_FOR{1000};

// What keeps memory: `give_back(unused_since)` gives back what has not been used since that time
// and says whether it still keeps anything. One per kind of memory, for the life of the process.
using GiveBack = bool (*)(std::chrono::steady_clock::time_point unused_since);

// Called after `give_back`'s owner has kept memory: from then on `give_back` is called about twice
// every KEEP_WARM_FOR until it says it keeps nothing.
void keep_warm(GiveBack give_back);

// Gives back everything kept now, used or not (for tests that count what the process holds, and
// for a program about to sit idle).
void give_back_warm_memory();

}  // namespace quorvane::base
