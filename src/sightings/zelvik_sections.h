#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "sightings/stream.h"

// The sections of the character add-on extraction, each reading one member of the database and
// appending its records in the order it finds them. `extract_sightings` calls them in the order
// that delivery relies on. Every section walks its input once; none looks deeper than the fixed
// depth of the table it reads. Internal to the collector.
namespace quorvane::sightings::zelvik {

using Facts = std::vector<SightingRecord>;

// A flight path's name -> its node id, over every character's known flight paths; a later path
// of the same name replaces an earlier one.
using FlightPathNames = std::map<std::string, std::int64_t, std::less<>>;

// "nodes": gathering nodes by map.
void gathering_nodes(const base::Value& nodes, Facts& facts);
// "npcs": npcs by map and the services their kind names.
void npcs_and_services(const base::Value& npcs, Facts& facts);
// "objSpots": where quest objectives were seen.
void objective_spots(const base::Value& spots, Facts& facts);
// "questText": the item rewards of quests.
void quest_text_rewards(const base::Value& quest_text, Facts& facts);
// "preparationTrainers": trainers, their place and the spells they teach.
void preparation_trainers(const base::Value& trainers, Facts& facts);
// "trainer": spells by the trainer's GUID.
void trainers_by_guid(const base::Value& groups, Facts& facts);
// One spell a trainer teaches, or none when the entry has neither a spell id nor a name.
std::optional<SightingRecord> trainer_spells(std::int64_t npc, const base::Value& entry);

// "characters", first pass: each character's flight paths and quest places; gives the names of
// the flight paths for the passes that follow.
FlightPathNames flight_paths_and_quest_places(const base::Value& characters, Facts& facts);
// "characters", second pass: flight masters and innkeepers.
void flight_masters_and_inns(const base::Value& characters, const FlightPathNames& names,
                             Facts& facts);
// "flights": flight times between known flight paths.
void flight_times(const base::Value& flights, const FlightPathNames& names, Facts& facts);

// "rares": rare npcs seen on their nameplates.
void rare_npcs(const base::Value& rares, Facts& facts);
// "gearSeen": items as quest rewards and vendor wares.
void gear_seen(const base::Value& gear, Facts& facts);
// "bosses": encounter kills and boss loot.
void boss_kills(const base::Value& bosses, Facts& facts);
// "recipeSources": where recipes come from.
void recipe_sources(const base::Value& sources, Facts& facts);
// "suffixes": item suffixes.
void item_suffixes(const base::Value& suffixes, Facts& facts);

// "markets": auction prices of full scans.
void auction_prices(const base::Value& markets, Facts& facts);

// "characters", third pass: the records of the characters that travel with the stream.
std::vector<CharacterRecord> character_records(const base::Value& characters);

}  // namespace quorvane::sightings::zelvik
