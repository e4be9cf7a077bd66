#pragma once

#include <cstdint>

// The result of a delivery run and of the trophy collection step, as the collector loop reacts
// to it. The numbers are the codes the loop, the schedule and the tests speak of.
namespace quorvane::sightings {

enum class DeliveryOutcome : std::uint8_t {
  Off = 0,             // sharing off for this player, forbidden, or the player changed mid-run
  Normal = 1,          // normal end
  Paused = 2,          // something to send waits for a pause to end
  SignedOut = 3,       // the site answered 401
  Retry = 4,           // a failure a later run may overcome
  UpdateRequired = 5,  // the site wants a newer application first
  Rejected = 6,        // normal end, but a changed record stays rejected
  BudgetSpent = 7,     // the run's record budget was used up with more to send
  Discoveries = 8,     // normal end while the site wants only discoveries
};

}  // namespace quorvane::sightings
