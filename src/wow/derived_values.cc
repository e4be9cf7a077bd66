/*
 * Hands out each type's slot, creating it once under the table lock; slots never move.
 */
#include "wow/derived_values.h"

namespace quorvane::wow {

DerivedValues::Slot& DerivedValues::slot_for(std::type_index type) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<Slot>& slot = slots_[type];
  if (!slot) slot = std::make_unique<Slot>();
  return *slot;
}

}  // namespace quorvane::wow
