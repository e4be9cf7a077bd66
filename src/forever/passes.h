#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "account/site.h"
#include "forever/records.h"
#include "forever/site_fetch.h"
#include "runtime/runtime.h"
#include "sheet/linkable_characters.h"

// The two passes of the Battle.net refresh over the merged character list: the player's own
// characters into character files, then their guilds' rosters into guild files.
namespace quorvane::forever {

// A guild file keeps a member's data while it is at most this old.
inline constexpr std::uint64_t GUILD_DETAILS_MAX_AGE = 2'505'599;
// A guild member's data is asked for again once it is older than this.
inline constexpr std::uint64_t MEMBER_REFRESH_AGE = 86'399;
// Guild members below this level are never asked for.
inline constexpr std::int64_t GUILD_MEMBER_MIN_LEVEL = 10;

// Member data the member pass hands the guild pass, by (region, slug).
using KeptMembers = std::map<std::pair<std::string, std::string>, MemberResponse>;

// Asks for the merged list's characters region by region (regions in byte order, keys in list
// order) and writes each delivered one's character file. Answers the delivered data when the
// guild roster gate is open, nothing otherwise.
runtime::Task<KeptMembers> refresh_character_files(
    runtime::Runtime& runtime, const account::SiteSession& session,
    const std::filesystem::path& forever_dir, const std::vector<sheet::LinkableCharacter>& merged,
    bool fresh, bool gate_open, RefreshStop& stop, std::uint64_t now);

// For each (region, guild name) of the merged list, in byte order: finds the guild through its
// characters (a 404 tries the next one), keeps the still-fresh details of the old guild file for
// members still in the roster, takes the member pass's data, asks for the members of level 10 or
// more whose data is missing or a day old, and writes the guild file. Stops at the next guild
// once `stop` is set.
runtime::Task<void> refresh_guild_files(runtime::Runtime& runtime,
                                        const account::SiteSession& session,
                                        const std::filesystem::path& forever_dir,
                                        const std::vector<sheet::LinkableCharacter>& merged,
                                        const KeptMembers& kept, RefreshStop& stop,
                                        std::uint64_t now);

}  // namespace quorvane::forever
