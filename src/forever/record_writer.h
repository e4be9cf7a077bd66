#pragma once

#include <string>

#include "forever/records.h"

// The cache files' text: compact JSON, keys in the records' own order, every key written (an
// absent optional as null), decimals as the shortest text that reads back the same with a
// fractional part kept (415 as "415.0", a value that is not finite as null), `details` and every
// object inside an "any JSON value" field in ascending key byte order. Pure.
namespace quorvane::forever {

// The content of a character file; also the form of each value of a guild file's `details`.
std::string serialize_character_file(const MemberResponse& member);
std::string serialize_guild_file(const GuildFile& guild);
std::string serialize_account_characters(const AccountCharacters& list);

}  // namespace quorvane::forever
