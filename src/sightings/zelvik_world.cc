// The world tables of the character add-on: gathering nodes, npcs and their services, quest
// objective spots and rare npcs.
#include <array>
#include <string_view>
#include <utility>

#include "sightings/lua_values.h"
#include "sightings/zelvik_record.h"
#include "sightings/zelvik_sections.h"

namespace quorvane::sightings::zelvik {

namespace {

using base::Value;

// Only the three exact lowercase strings count, so a non-string kind, "Herb" or "ore " is rejected
// and its spot yields no node.
bool is_gathering_kind(const Value& kind) {
  if (!kind.is_string()) return false;
  const base::String& k = kind.as_string();
  return k == "herb" || k == "ore" || k == "fish";
}

// The npc kinds the add-on records that name a service, and the service each names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> NPC_SERVICES{{
    {"ah", "auction"},
    {"inn", "inn"},
    {"bank", "bank"},
    {"mail", "mail"},
    {"repair", "repair"},
    {"flight", "flight"},
    {"stable", "stable"},
    {"barber", "barber"},
    {"healer", "healer"},
    {"trainer", "trainer"},
    {"profession", "trainer"},
}};

// Scans NPC_SERVICES in order and returns the first exact, case-sensitive match, so "profession"
// and "trainer" both give "trainer"; a non-string or unlisted kind gives nullopt.
std::optional<std::string_view> npc_service(const Value& kind) {
  if (!kind.is_string()) return std::nullopt;
  for (const auto& [npc_kind, service] : NPC_SERVICES) {
    if (kind.as_string() == npc_kind) return service;
  }
  return std::nullopt;
}

// Exact lowercase match only: "elite" or "Rare" gives false, and the rare record then carries no
// "cls".
bool is_rare_class(const Value& kind) {
  if (!kind.is_string()) return false;
  const base::String& k = kind.as_string();
  return k == "rare" || k == "rareelite" || k == "worldboss";
}

}  // namespace

// Each map key that key_id accepts is walked. Each spot with a gathering kind and a position
// becomes one "node" fact. The item comes from positive_id; the tests expect it to be left out
// when it is no id (12.0), while "2770" is kept.
void gathering_nodes(const Value& nodes, Facts& facts) {
  for (const auto& [map_key, spots] : value_strings(nodes)) {
    const auto map = key_id(map_key);
    // A map key that is no id, such as 0 or "1.5", drops every spot under it.
    if (!map) continue;
    for (const auto& [_, spot] : value_strings(*spots)) {
      const Value& kind = member(*spot, "kind");
      const auto at = position(*spot);
      if (!is_gathering_kind(kind) || !at) continue;
      facts.push_back(RecordBuilder("node")
                          .add("kind", kind)
                          .add("map", Value(*map))
                          .add(*at)
                          .add("item", positive_id(member(*spot, "item")))
                          .take());
    }
  }
}

// An entry without a valid npcID yields nothing. Otherwise the "npc" fact needs a position and the
// "service" fact needs a serviced kind, each on its own, so an entry can give either, both or
// neither; the npc always comes before its service.
void npcs_and_services(const Value& npcs, Facts& facts) {
  for (const auto& [map_key, entries] : value_strings(npcs)) {
    const auto map = key_id(map_key);
    if (!map) continue;
    for (const auto& [_, entry] : value_strings(*entries)) {
      const auto npc = positive_id(member(*entry, "npcID"));
      if (!npc) continue;
      if (const auto at = position(*entry)) {
        facts.push_back(RecordBuilder("npc")
                            .add("npc", Value(*npc))
                            .add("map", Value(*map))
                            .add(*at)
                            .add("how", Value("talk"))
                            .add("name", short_text(member(*entry, "name")))
                            .take());
      }
      // Not nested in the position check, so an npc seen without coordinates still records its
      // service.
      if (const auto service = npc_service(member(*entry, "kind"))) {
        facts.push_back(RecordBuilder("service")
                            .add("npc", Value(*npc))
                            .add("service", Value(*service))
                            .take());
      }
    }
  }
}

// Walks three levels: quest key, objective key under "observed", then spots. A spot's map comes
// from its own "m" member rather than from any key, and a spot needs both a map and a position.
void objective_spots(const Value& spots, Facts& facts) {
  for (const auto& [quest_key, quest_spots] : value_strings(spots)) {
    const auto quest = key_id(quest_key);
    if (!quest) continue;
    for (const auto& [objective_key, objective_spots] :
         value_strings(member(*quest_spots, "observed"))) {
      const auto objective = key_id(objective_key);
      if (!objective) continue;
      for (const auto& [_, spot] : value_strings(*objective_spots)) {
        const auto map = positive_id(member(*spot, "m"));
        const auto at = position(*spot);
        if (!map || !at) continue;
        facts.push_back(RecordBuilder("quest_spot")
                            .add("quest", Value(*quest))
                            .add("i", Value(*objective))
                            .add("map", Value(*map))
                            .add(*at)
                            .take());
      }
    }
  }
}

// Rares are keyed by name. The npc id comes from the guid, and the guid, the map and the position
// must all be valid. The level goes through integer_at_least with a floor of 1, and the tests
// expect 0 and 12.0 to be left out. The name is the trimmed key, dropped when blank.
void rare_npcs(const Value& rares, Facts& facts) {
  for (const auto& [name, rare] : value_strings(rares)) {
    const auto npc = npc_id_from_guid(member(*rare, "guid"));
    const auto map = positive_id(member(*rare, "mapID"));
    const auto at = position(*rare);
    if (!npc || !map || !at) continue;
    const Value& kind = member(*rare, "kind");
    facts.push_back(RecordBuilder("npc")
                        .add("npc", Value(*npc))
                        .add("map", Value(*map))
                        .add(*at)
                        .add("how", Value("plate"))
                        .add("level", integer_at_least(member(*rare, "level"), 1))
                        .add("cls", is_rare_class(kind) ? std::optional(kind) : std::nullopt)
                        .add("name", short_text(Value(name)))
                        .take());
  }
}

}  // namespace quorvane::sightings::zelvik
