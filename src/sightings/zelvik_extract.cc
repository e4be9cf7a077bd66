/*
 * Turns one account's add-on database into a "zelvik" sighting stream. Each section reader appends
 * to the same facts list, so the order of the facts is the order of these calls. The "characters"
 * section is read three times: for flight paths and quest places, which also yield the flight path
 * names; for flight masters and inns; and for character records. Client facts, the id and the
 * source are filled in after the facts.
 */
#include "sightings/zelvik_extract.h"

#include <string>

#include "sightings/character_records.h"
#include "sightings/zelvik_record.h"
#include "sightings/zelvik_sections.h"

namespace quorvane::sightings {

SightingStream extract_sightings(const base::Value& database, std::string_view stream_id) {
  using namespace zelvik;
  // A database that is no table leaves every member null, and a null section gives nothing.
  auto section = [&](std::string_view name) -> const base::Value& {
    return member(database, name);
  };
  const base::Value& characters = section("characters");

  SightingStream stream;
  Facts& facts = stream.facts;
  gathering_nodes(section("nodes"), facts);
  npcs_and_services(section("npcs"), facts);
  objective_spots(section("objSpots"), facts);
  quest_text_rewards(section("questText"), facts);
  preparation_trainers(section("preparationTrainers"), facts);
  trainers_by_guid(section("trainer"), facts);
  // The names must exist before the two calls that use them. Those calls resolve "Path A"-style
  // names to node ids, so moving them before this line would leave them nothing to resolve.
  const FlightPathNames names = flight_paths_and_quest_places(characters, facts);
  flight_masters_and_inns(characters, names, facts);
  flight_times(section("flights"), names, facts);
  rare_npcs(section("rares"), facts);
  gear_seen(section("gearSeen"), facts);
  boss_kills(section("bosses"), facts);
  recipe_sources(section("recipeSources"), facts);
  item_suffixes(section("suffixes"), facts);
  auction_prices(section("markets"), facts);

  stream.characters = character_records(characters);
  stream.id = std::string(stream_id);
  stream.client = client_facts(section("client"));
  stream.source = std::string(SOURCE_ZELVIK);
  return stream;
}

}  // namespace quorvane::sightings
