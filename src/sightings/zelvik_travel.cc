// Travel as the character add-on's characters saw it: the flight paths each knows, the quest
// places on its route, the flight masters and innkeepers it met, and flight times between known
// flight paths.
#include <string>
#include <string_view>

#include "base/text.h"
#include "sightings/lua_values.h"
#include "sightings/zelvik_record.h"
#include "sightings/zelvik_sections.h"

namespace quorvane::sightings::zelvik {

namespace {

using base::Value;

// Prefers "fullName", falling back to "name" when the full name is missing or blank.
std::optional<std::string> display_name(const Value& character) {
  const Value& identity = member(character, "identity");
  if (auto full = short_text(member(identity, "fullName"))) return full;
  return short_text(member(identity, "name"));
}

// A route entry is a list: role, quest, two members the collector does not read, map, x, y.
std::optional<std::string_view> route_role(const Value* marker) {
  // Only the exact strings "t" and "h" count, so "T" and "th" give no role.
  if (marker == nullptr || !marker->is_string()) return std::nullopt;
  if (marker->as_string() == "t") return "start";
  if (marker->as_string() == "h") return "end";
  return std::nullopt;
}

// Gives a shared null for a missing list item, so position and positive_id always get a valid
// reference.
const Value& route_item(const Value& entry, std::size_t position) {
  static const Value NONE;
  const Value* item = lua_list_item(entry, position);
  return item != nullptr ? *item : NONE;
}

// Looks a name up without copying it, through the map's transparent comparator.
std::optional<std::int64_t> node_named(const FlightPathNames& names, std::string_view name) {
  const auto found = names.find(name);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Must run before the other two passes, because they look nodes up only in the names it returns.
FlightPathNames flight_paths_and_quest_places(const Value& characters, Facts& facts) {
  FlightPathNames names;
  for (const auto& [_, character] : value_strings(characters)) {
    // Read once per character, and left out of quest places when absent.
    const std::optional<std::string> seen_by = display_name(*character);

    for (const auto& [node_key, path] : value_strings(member(*character, "flightPaths"))) {
      const auto node = key_id(node_key);
      if (!node) continue;
      std::optional<std::string> name = short_text(member(*path, "name"));
      // A later path of the same name replaces the earlier one, so names seen by several
      // characters end at the last node read.
      if (name) names.insert_or_assign(*name, *node);
      // The node record goes out even without a name.
      facts.push_back(RecordBuilder("flight_node")
                          .add("node", Value(*node))
                          .add("name", std::move(name))
                          .take());
    }

    for (const auto& [_, entry] : value_strings(member(*character, "route"))) {
      // Route items are 1-based: role 1, quest 2, map 5, x 6, y 7.
      const auto role = route_role(lua_list_item(*entry, 1));
      const auto quest = positive_id(route_item(*entry, 2));
      const auto map = positive_id(route_item(*entry, 5));
      const auto at = position(route_item(*entry, 6), route_item(*entry, 7));
      // Any missing or invalid item drops the whole route entry.
      if (!role || !quest || !map || !at) continue;
      facts.push_back(RecordBuilder("quest_place")
                          .add("quest", Value(*quest))
                          .add("role", Value(*role))
                          .add("map", Value(*map))
                          .add(*at)
                          .add("seen_by", seen_by)
                          .take());
    }
  }
  return names;
}

void flight_masters_and_inns(const Value& characters, const FlightPathNames& names, Facts& facts) {
  for (const auto& [_, character] : value_strings(characters)) {
    const Value& services = member(*character, "guideServices");
    for (const auto& [npc_key, path_name] : value_strings(member(services, "masters"))) {
      const auto npc = key_id(npc_key);
      // Npc keys must be positive ids, and the path name must be a string.
      if (!npc || !path_name->is_string()) continue;
      // Trims the name first, so " Crossroads " finds the path named Crossroads; unknown names
      // give neither record.
      const auto node = node_named(names, base::trim_unicode_whitespace(path_name->as_string()));
      if (!node) continue;
      facts.push_back(
          RecordBuilder("flight_node").add("node", Value(*node)).add("npc", Value(*npc)).take());
      facts.push_back(
          RecordBuilder("service").add("npc", Value(*npc)).add("service", Value("flight")).take());
    }
    // Only the key matters, so any value, even true, marks an inn.
    for (const auto& [npc_key, _] : value_strings(member(services, "inns"))) {
      const auto npc = key_id(npc_key);
      if (!npc) continue;
      facts.push_back(
          RecordBuilder("service").add("npc", Value(*npc)).add("service", Value("inn")).take());
    }
  }
}

void flight_times(const Value& flights, const FlightPathNames& names, Facts& facts) {
  constexpr std::string_view SEPARATOR = " > ";
  for (const auto& [route, seconds] : value_strings(flights)) {
    // Splits at the first " > ", so "A > B > C" gives "A" and "B > C". Text without that exact
    // separator is skipped.
    const std::size_t at = route.find(SEPARATOR);
    if (at == std::string::npos) continue;
    const std::string_view text(route);
    // Each side is trimmed before the lookup, so " A  >  B " still matches both paths.
    const auto from = node_named(names, base::trim_unicode_whitespace(text.substr(0, at)));
    const auto to =
        node_named(names, base::trim_unicode_whitespace(text.substr(at + SEPARATOR.size())));
    // Seconds must be an integer of at least 1, so 0 and 45.0 are skipped.
    const auto secs = integer_at_least(*seconds, 1);
    if (!from || !to || !secs) continue;
    facts.push_back(RecordBuilder("flight_time")
                        .add("from", Value(*from))
                        .add("to", Value(*to))
                        .add("secs", Value(*secs))
                        .take());
  }
}

}  // namespace quorvane::sightings::zelvik
