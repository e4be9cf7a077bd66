#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

// A snapshot's database cut into the parts that are uploaded one by one, so that a day on which
// one character changed sends that character only.
namespace quorvane::uploads {

struct Part {
  std::string name;
  base::Value value;
};

// The top-level keys whose objects are cut one part per entry ("characters/Name-Realm").
inline constexpr std::string_view GROUP_KEYS[] = {"characters", "markets", "guildBanks"};

// The parts of a scrubbed database, in ascending order of their top-level key and then of their
// entry key. A group key whose value is an object gives one part per entry, named "<group>/<key>";
// every other top-level key gives one part with its whole value. Nothing when `db` is not an
// object. The values are moved out of `db`.
std::vector<Part> cut_parts(base::Value&& db);

// Whether the site accepts a part of this name: "<group>/<rest>" with a group key and 1 to 128
// characters after the "/", none of them a "/" or a control character; or 1 to 64 ASCII letters,
// digits and "_". `name` is valid UTF-8 (it comes from parsed JSON).
bool part_name_accepted(std::string_view name);

}  // namespace quorvane::uploads
