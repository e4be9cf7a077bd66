#pragma once

#include <optional>
#include <string_view>

#include "base/value.h"
#include "sightings/stream.h"

namespace quorvane::sightings {

// The character record of one character table: "key" (trimmed, at most 80 code points, never
// empty), "name" (at most 40 code points), "surname" and "guild" (short texts of the table's
// members), "level", "class", "race" (the given values when integers from 1 to 32767), "faction"
// (the table's, exactly "Horde" or "Alliance") and "ruleset" (short text of the given value).
// None without a key or a faction.
std::optional<CharacterRecord> character_record(std::string_view key, std::string_view name,
                                                const base::Value& table, const base::Value& level,
                                                const base::Value& class_id,
                                                const base::Value& race,
                                                const base::Value& ruleset);

// The client facts of a client table: "build" (a text as it is, an integer in decimal),
// "version" (short text of "version", else of "gameVersion"), "locale", "ruleset" (short texts)
// and "region" (an integer, negative ones too). Empty when `client` is not an object.
ClientFacts client_facts(const base::Value& client);

}  // namespace quorvane::sightings
