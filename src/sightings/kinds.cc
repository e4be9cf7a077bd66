/*
 * Holds the fixed table of sighting kinds, each pairing a name with the key fields that identify a
 * record and, for four kinds, the counter fields that carry counts. The field lists are static
 * arrays that several kinds share through spans, and lookups scan the table by exact name.
 */
#include "sightings/kinds.h"

#include <array>

namespace quorvane::sightings {

namespace {

using Fields = std::span<const std::string_view>;

// The arrays live at namespace scope with static storage, so the spans in the table stay valid for
// the whole program.
constexpr std::string_view NPC[] = {"npc", "map", "cx", "cy"};
constexpr std::string_view DROP[] = {"from", "id", "item"};
constexpr std::string_view LOOT[] = {"from", "id"};
constexpr std::string_view LOOT_COUNTERS[] = {"opens", "items"};
constexpr std::string_view NODE[] = {"kind", "map", "cx", "cy"};
constexpr std::string_view AREA[] = {"map", "cx2", "cy2", "name"};
constexpr std::string_view ITEM[] = {"item"};
constexpr std::string_view VENDOR[] = {"npc", "item"};
constexpr std::string_view SERVICE[] = {"npc", "service"};
constexpr std::string_view TRAINER[] = {"npc", "spell", "name", "rank"};
constexpr std::string_view AUCTION[] = {"ruleset", "faction", "item"};
constexpr std::string_view KILL_XP[] = {"npc", "level", "plevel"};
constexpr std::string_view KILL_XP_COUNTERS[] = {"xp", "n"};
constexpr std::string_view ENTRANCE[] = {"instance", "map", "cx", "cy"};
// Shared by quest_start and quest_end, which therefore differ only by the kind name.
constexpr std::string_view QUEST_BY[] = {"quest", "by", "id"};
constexpr std::string_view ENCOUNTER[] = {"encounter", "difficulty"};
constexpr std::string_view ENCOUNTER_COUNTERS[] = {"kills", "wipes"};
constexpr std::string_view BOSS_LOOT[] = {"encounter", "item"};
constexpr std::string_view N_COUNTER[] = {"n"};
constexpr std::string_view QUEST_DONE[] = {"quest", "level"};
constexpr std::string_view QUEST_SPOT[] = {"quest", "i", "map", "cx", "cy"};
constexpr std::string_view QUEST_PLACE[] = {"quest", "role", "map", "cx", "cy"};
constexpr std::string_view QUEST_AFTER[] = {"quest", "after"};
constexpr std::string_view FLIGHT_NODE[] = {"node"};
// Shared by flight_cost and flight_time.
constexpr std::string_view FROM_TO[] = {"from", "to"};
constexpr std::string_view ITEM_SUFFIX[] = {"item", "suffix"};
constexpr std::string_view QUEST_ACCEPT[] = {"quest", "class", "race", "level"};
constexpr std::string_view QUEST_REWARD[] = {"quest", "item"};
constexpr std::string_view RECIPE_SOURCE[] = {"recipe"};
constexpr std::string_view TROPHY_PENDING[] = {"npc"};
// Used by quest_objectives; "quest" alone is a field list here, not a kind name.
constexpr std::string_view QUEST[] = {"quest"};

// The size 29 must match the entries below: a shorter list leaves trailing entries
// value-initialised with empty names, and a longer one does not compile.
constexpr std::array<SightingKind, 29> SIGHTING_KINDS = {{
    {"npc", NPC, {}},
    {"drop", DROP, {}},
    {"loot", LOOT, LOOT_COUNTERS},
    {"node", NODE, {}},
    {"area", AREA, {}},
    {"item", ITEM, {}},
    {"vendor", VENDOR, {}},
    {"service", SERVICE, {}},
    {"trainer", TRAINER, {}},
    {"auction", AUCTION, {}},
    {"kill_xp", KILL_XP, KILL_XP_COUNTERS},
    {"entrance", ENTRANCE, {}},
    {"quest_start", QUEST_BY, {}},
    {"quest_end", QUEST_BY, {}},
    {"encounter", ENCOUNTER, ENCOUNTER_COUNTERS},
    {"boss_loot", BOSS_LOOT, N_COUNTER},
    {"quest_done", QUEST_DONE, {}},
    {"quest_spot", QUEST_SPOT, {}},
    {"quest_place", QUEST_PLACE, {}},
    {"quest_after", QUEST_AFTER, {}},
    {"flight_node", FLIGHT_NODE, {}},
    {"flight_cost", FROM_TO, {}},
    {"flight_time", FROM_TO, {}},
    {"item_suffix", ITEM_SUFFIX, {}},
    {"quest_accept", QUEST_ACCEPT, {}},
    {"quest_reward", QUEST_REWARD, {}},
    {"recipe_source", RECIPE_SOURCE, {}},
    {"trophy_pending", TROPHY_PENDING, {}},
    {"quest_objectives", QUEST, {}},
}};

}  // namespace

// Returns the table itself in its listed order, with no copy.
std::span<const SightingKind> sighting_kinds() {
  return SIGHTING_KINDS;
}

// Linear search over 29 entries, compared byte for byte; the names are distinct, so the first
// match is the only one.
const SightingKind* sighting_kind_fields(std::string_view kind) {
  for (const SightingKind& k : SIGHTING_KINDS) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

}  // namespace quorvane::sightings
