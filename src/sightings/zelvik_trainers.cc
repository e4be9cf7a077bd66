// Trainers of the character add-on: the trainers met while preparing a character, and the
// spells seen at trainers by their GUID.
#include "sightings/lua_values.h"
#include "sightings/zelvik_record.h"
#include "sightings/zelvik_sections.h"

namespace quorvane::sightings::zelvik {

using base::Value;

// Shared by both trainer sections: `npc` comes from the caller, and the entry gives spell, name,
// rank, cost and level. A rank, cost or level alone makes no record.
std::optional<SightingRecord> trainer_spells(std::int64_t npc, const Value& entry) {
  const auto spell = positive_id(member(entry, "id"));
  auto name = short_text(member(entry, "name"));
  // Cost and level of 0 are kept, while negatives and floats are left out.
  if (!spell && !name) return std::nullopt;
  // A spell known only by its name goes out as spell 0.
  return RecordBuilder("trainer")
      .add("npc", Value(npc))
      .add("spell", Value(spell.value_or(0)))
      .add("name", std::move(name))
      .add("rank", short_text(member(entry, "rank")))
      .add("cost", integer_at_least(member(entry, "cost"), 0))
      .add("level", integer_at_least(member(entry, "level"), 0))
      .take();
}

void preparation_trainers(const Value& trainers, Facts& facts) {
  for (const auto& [_, trainer] : value_strings(trainers)) {
    const auto npc = positive_id(member(*trainer, "npcID"));
    if (!npc) continue;
    const auto map = positive_id(member(*trainer, "map"));
    const auto at = position(*trainer);
    // The npc record needs both map and position, but the service and spells below go out
    // regardless.
    if (map && at) {
      facts.push_back(RecordBuilder("npc")
                          .add("npc", Value(*npc))
                          .add("map", Value(*map))
                          .add(*at)
                          .add("how", Value("talk"))
                          .add("name", short_text(member(*trainer, "name")))
                          .take());
    }
    // Pushed before the spells, so every trainer's service record precedes its spells.
    facts.push_back(
        RecordBuilder("service").add("npc", Value(*npc)).add("service", Value("trainer")).take());
    for (const auto& [_, entry] : value_strings(member(*trainer, "services"))) {
      if (auto spell = trainer_spells(*npc, *entry)) facts.push_back(std::move(*spell));
    }
  }
}

void trainers_by_guid(const Value& groups, Facts& facts) {
  for (const auto& [_, group] : value_strings(groups)) {
    for (const auto& [_, entry] : value_strings(*group)) {
      // Entries whose "npc" GUID `npc_id_from_guid` rejects are skipped along with their spells.
      const auto npc = npc_id_from_guid(member(*entry, "npc"));
      if (!npc) continue;
      if (auto spell = trainer_spells(*npc, *entry)) facts.push_back(std::move(*spell));
    }
  }
}

}  // namespace quorvane::sightings::zelvik
