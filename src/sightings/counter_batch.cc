/*
 * Decides whether a pending batch goes to the side list: take_counter_batch scans its "facts" list
 * and copies the batch out at the first counter-bearing fact.
 */
#include "sightings/counter_batch.h"

#include <string_view>

namespace quorvane::sightings {

namespace {

bool counter_bearing(const base::Value& fact) {
  const base::String* kind = fact.get_string("k");
  if (kind == nullptr) return false;
  if (*kind == "boss_loot" || *kind == "encounter" || *kind == "kill_xp" || *kind == "loot") {
    return true;
  }
  // A "kills" member of any value, null included, makes a pending trophy count.
  return *kind == "trophy_pending" && fact.get("kills") != nullptr;
}

}  // namespace

BatchFate take_counter_batch(const Batch& batch, std::vector<Batch>& side) {
  const base::List* facts = batch.body.get_list("facts");
  if (facts == nullptr) return BatchFate::Keep;
  for (const base::Value& fact : *facts) {
    if (counter_bearing(fact)) {
      side.push_back(batch);
      return BatchFate::TakeOut;
    }
  }
  return BatchFate::Keep;
}

}  // namespace quorvane::sightings
