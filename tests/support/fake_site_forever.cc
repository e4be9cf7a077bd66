/*
 * Answers the Battle.net data routes from a fixed table of four characters, looked up by region
 * and slug together. The static builders turn that table into JSON replies: a characters list from
 * the first entries, member records on request, and a guild roster for any character whose entry
 * is in the guild. Every record carries the caller's fetched_at. serve_battlenet_world scripts all
 * three routes and captures fetched_at by value in the handlers, so a later call replaces them
 * with another timestamp.
 */
#include <array>

#include "base/json.h"
#include "base/value.h"
#include "tests/support/fake_site.h"

namespace quorvane::test {

namespace {

using base::List;
using base::Map;
using base::Value;

struct WorldCharacter {
  std::string_view region, slug, name, surname;
  int level;
  bool in_guild;
};

// The order matters: the first OWN_CHARACTERS entries are the player's, and guild ranks follow
// table order.
constexpr std::array<WorldCharacter, 4> WORLD = {{
    {"eu", "aelwyn-stormhold", "Aelwyn", "Stormhold", 60, true},
    {"us", "borin-ironhand", "Borin", "Ironhand", 45, false},
    {"eu", "cadric-vale", "Cadric", "Vale", 52, true},
    {"eu", "dunmir-ash", "Dunmir", "Ash", 8, true},
}};
// The player's own characters are the first two.
constexpr std::size_t OWN_CHARACTERS = 2;

constexpr std::string_view GUILD_NAME = "Night Watch";
constexpr std::string_view GUILD_SLUG = "night-watch";

// Region and slug must both match, so ("us", "aelwyn-stormhold") finds nothing; any pair outside
// the table gives nullptr.
const WorldCharacter* find_character(std::string_view region, std::string_view slug) {
  for (const auto& c : WORLD) {
    if (c.region == region && c.slug == slug) return &c;
  }
  return nullptr;
}

Value guild_ref() {
  return Value(Map{{"id", 7}, {"name", GUILD_NAME}, {"slug", GUILD_SLUG}});
}

}  // namespace

std::string FakeSite::member_json(std::string_view region, std::string_view slug,
                                  std::uint64_t fetched_at) {
  // A slug outside the table still yields a record: its name is the slug, its surname is null, its
  // level is 30, and it has no guild key.
  const WorldCharacter* known = find_character(region, slug);
  Map character{{"slug", slug},
                {"name", known ? known->name : slug},
                {"surname", known ? Value(known->surname) : Value()},
                {"level", known ? known->level : 30},
                {"classId", 1},
                {"raceId", 2}};
  // Guild is appended only for guild members, so for everyone else the key is absent rather than
  // null.
  if (known && known->in_guild) character.append("guild", guild_ref());
  Map equipment{{"slot", "HEAD"},
                {"itemId", 1001},
                {"name", "Watcher's Helm"},
                {"itemLevel", 415.0},
                {"quality", "EPIC"}};
  Map member{{"fetchedAt", fetched_at},
             {"character", Value(std::move(character))},
             {"professions", Value(List{})},
             {"equipment", Value(List{Value(std::move(equipment))})}};
  return base::to_json(Value(std::move(member)));
}

Reply FakeSite::world_characters(std::uint64_t fetched_at) {
  List characters;
  // Only the player's entries are listed. The guild is given here by name alone, or as null,
  // unlike the full reference in member records.
  for (std::size_t i = 0; i < OWN_CHARACTERS; ++i) {
    const auto& c = WORLD[i];
    Map entry{{"region", c.region}, {"slug", c.slug}, {"name", c.name}, {"level", c.level}};
    entry.append("guild", c.in_guild ? Value(Map{{"name", GUILD_NAME}}) : Value());
    characters.emplace_back(std::move(entry));
  }
  Map answer{{"characters", Value(std::move(characters))}, {"fetchedAt", fetched_at}};
  return Reply{200, base::to_json(Value(std::move(answer)))};
}

Reply FakeSite::world_members(const LoggedRequest& request, std::uint64_t fetched_at) {
  auto body = base::parse_json(request.body);
  const base::String* region = body ? body->get_string("region") : nullptr;
  const List* slugs = body ? body->get_list("characters") : nullptr;
  // A body that does not parse, or that lacks a string "region" or a "characters" list, gets 400.
  if (!region || !slugs) return Reply{400, R"({"error":{"code":"bad_request"}})"};
  std::string members = "{";
  // Non-string entries are skipped, and a repeated slug is written twice under the same key. A
  // comma goes before every entry after the first, since members holds only "{" until then. For
  // region "eu" and ["dunmir-ash","borin-ironhand"], Dunmir gets a record and Borin gets
  // not_found, because his entry is in "us".
  for (const auto& slug : *slugs) {
    if (!slug.is_string()) continue;
    if (members.size() > 1) members += ",";
    base::append_json_string(members, slug.as_string());
    members += ":";
    members += find_character(*region, slug.as_string())
                   ? member_json(*region, slug.as_string(), fetched_at)
                   : std::string(R"({"error":"not_found"})");
  }
  members += "}";
  return Reply{200, R"({"members":)" + members + R"(,"pending":[],"failed":[],"paused":false})"};
}

Reply FakeSite::world_guild(const LoggedRequest& request, std::uint64_t fetched_at) {
  const auto query = parse_query(request.query);
  auto region = query.find("region");
  auto slug = query.find("character");
  // Both region and character must be in the query and must name a guild member; borin-ironhand or
  // any unknown pair gets 404.
  const WorldCharacter* asked = region == query.end() || slug == query.end()
                                    ? nullptr
                                    : find_character(region->second, slug->second);
  if (!asked || !asked->in_guild) return Reply{404, R"({"error":{"code":"not_found"}})"};
  List members;
  std::int64_t rank = 0;
  for (const auto& c : WORLD) {
    // The roster holds the guild members of the asked character's region, ranked from 0 in table
    // order. Asking for eu aelwyn-stormhold gives Aelwyn 0, Cadric 1 and Dunmir 2, with
    // memberCount 3.
    if (!c.in_guild || c.region != asked->region) continue;
    members.emplace_back(Map{{"name", c.name},
                             {"surname", c.surname},
                             {"slug", c.slug},
                             {"level", c.level},
                             {"classId", 1},
                             {"raceId", 2},
                             {"rank", rank++}});
  }
  const auto member_count = static_cast<std::int64_t>(members.size());
  Map guild{{"id", 7},
            {"name", GUILD_NAME},
            {"slug", GUILD_SLUG},
            {"faction", "ALLIANCE"},
            {"memberCount", member_count},
            {"createdAt", 1'500'000'000}};
  Map answer{{"fetchedAt", fetched_at},
             {"guild", Value(std::move(guild))},
             {"members", Value(std::move(members))}};
  return Reply{200, base::to_json(Value(std::move(answer)))};
}

// The characters answer is fixed at this call; members and guild are computed per request with the
// captured timestamp.
void FakeSite::serve_battlenet_world(std::uint64_t fetched_at) {
  on_characters(world_characters(fetched_at));
  on_members([fetched_at](const LoggedRequest& r) { return world_members(r, fetched_at); });
  on_guild([fetched_at](const LoggedRequest& r) { return world_guild(r, fetched_at); });
}

}  // namespace quorvane::test
