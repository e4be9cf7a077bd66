#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

// The site's game data as the program keeps it: the account's Battle.net character list, the
// full data of single characters ("members") and guild rosters. Field names follow the site's
// keys in snake_case; a value the site may leave out or send as null is an optional. Fields that
// carry "any JSON value" hold a base::Value whose objects have their keys in ascending byte order.
namespace quorvane::forever {

struct Recipe {
  std::int64_t id = 0;
  std::string name;
  bool operator==(const Recipe&) const = default;
};

struct Tier {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  std::int64_t skill = 0;
  std::int64_t max_skill = 0;
  std::vector<Recipe> recipes;
  bool operator==(const Tier&) const = default;
};

struct Profession {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::vector<Tier> tiers;
  bool operator==(const Profession&) const = default;
};

struct Equipment {
  std::string slot;  // "HEAD", "FINGER_1", "MAIN_HAND", ...
  std::int64_t item_id = 0;
  std::string name;
  std::optional<double> item_level;
  std::optional<std::string> quality;
  bool operator==(const Equipment&) const = default;
};

struct GuildRef {
  std::int64_t id = 0;
  std::string name;
  std::string slug;
  bool operator==(const GuildRef&) const = default;
};

struct MemberCharacter {
  std::string slug;
  std::string name;
  std::optional<std::string> surname;
  std::int64_t level = 0;
  std::optional<std::int64_t> class_id;
  std::optional<std::int64_t> race_id;
  std::optional<double> average_item_level;
  std::optional<double> equipped_item_level;
  std::optional<std::uint64_t> last_login;
  std::optional<GuildRef> guild;
  bool operator==(const MemberCharacter&) const = default;
};

// Everything the site holds about one character; also the content of a character file.
struct MemberResponse {
  std::uint64_t fetched_at = 0;  // when the site fetched it, Unix seconds
  MemberCharacter character;
  std::vector<Profession> professions;
  std::vector<Equipment> equipment;
  std::optional<base::Value> specializations;  // passed on as received
  bool operator==(const MemberResponse&) const = default;
};

struct GuildMember {
  std::string name;
  std::optional<std::string> surname;
  std::string slug;  // the key of the member's entry in `details`
  std::int64_t level = 0;
  std::optional<std::int64_t> class_id;
  std::optional<std::int64_t> race_id;
  std::int64_t rank = 0;
  bool operator==(const GuildMember&) const = default;
};

struct GuildInfo {
  std::int64_t id = 0;
  std::string name;
  std::string slug;  // names the guild file
  std::optional<std::string> faction;
  std::int64_t member_count = 0;
  std::optional<std::uint64_t> created_at;
  bool operator==(const GuildInfo&) const = default;
};

// The site's answer for one guild; only read, never stored as such.
struct GuildResponse {
  std::uint64_t fetched_at = 0;
  GuildInfo guild;
  std::vector<GuildMember> members;
  bool operator==(const GuildResponse&) const = default;
};

// The content of a guild file: the roster and the data of those members already fetched.
struct GuildFile {
  std::uint64_t fetched_at = 0;  // the `fetched_at` of the roster the file was made from
  GuildInfo guild;
  std::vector<GuildMember> members;
  std::map<std::string, MemberResponse> details;  // member slug to its data, in key byte order
  bool operator==(const GuildFile&) const = default;
};

// The content of the account list file.
struct AccountCharacters {
  std::optional<std::uint64_t> fetched_at;  // the site's time stamp of the list
  std::uint64_t saved_at = 0;               // when the list was stored
  std::optional<std::string> account;       // account::hashed_key of the signed-in e-mail
  std::vector<base::Value> characters;      // the site's character objects, as received
  bool operator==(const AccountCharacters&) const = default;
};

}  // namespace quorvane::forever
