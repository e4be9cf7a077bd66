// The character records that travel with the character add-on's stream.
#include "sightings/character_records.h"
#include "sightings/lua_values.h"
#include "sightings/zelvik_record.h"
#include "sightings/zelvik_sections.h"

namespace quorvane::sightings::zelvik {

using base::Value;

std::vector<CharacterRecord> character_records(const Value& characters) {
  std::vector<CharacterRecord> records;
  // The member's key in "characters" is not used: the identity names the character.
  for (const auto& [_, character] : value_strings(characters)) {
    const Value& identity = member(*character, "identity");
    const auto name = short_text(member(identity, "name"));
    if (!name) continue;
    const auto key = short_text(member(identity, "fullName"));
    const Value& realm = member(identity, "realm");
    const Value& ruleset = realm.is_string() ? realm : member(identity, "realmDisplay");
    auto record = character_record(
        key.value_or(*name), *name, identity, member(member(*character, "progress"), "level"),
        member(identity, "classID"), member(identity, "raceID"), ruleset);
    if (record) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quorvane::sightings::zelvik
