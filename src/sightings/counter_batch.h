#pragma once

#include <vector>

#include "sightings/ledger.h"

namespace quorvane::sightings {

// Counter-bearing facts ("boss_loot", "encounter", "kill_xp", "loot", and "trophy_pending" with a
// "kills" member) are never sent as counters. A pending batch that holds one is copied to `side`
// and answers TakeOut: the caller removes it from its queue and deals with the side list. Any
// other batch, and one whose body has no "facts" list, answers Keep.
enum class BatchFate { Keep, TakeOut };
BatchFate take_counter_batch(const Batch& batch, std::vector<Batch>& side);

}  // namespace quorvane::sightings
