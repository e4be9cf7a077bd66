#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/value.h"
#include "collector_schedule/schedule.h"

// The collector policy document lets the site move every player between a 12- and a 24-hour
// period. Nothing else in it is read.
namespace quorvane::collector_schedule {

inline constexpr std::string_view POLICY_NAME = "policy.json";
inline constexpr std::string_view POLICY_PATH = "/api/app/collector-policy";

// `uploadHours` when the document is an object holding it as the JSON integer 12 or 24; none for
// anything else (24.0, "24", 6, absence), which leaves the period as it is.
std::optional<std::uint64_t> policy_upload_hours(const base::Value& document);

// Switches the period to `hours` (12 or 24; any other number changes nothing). A player that has
// had a success gets the first slot of the new period after that success, but never a time before
// `now`; a player that never had one keeps its `due`. True when it changed anything.
bool apply_upload_hours(Schedule& schedule, std::uint64_t hours, std::uint64_t now,
                        std::uint64_t hash);

}  // namespace quorvane::collector_schedule
