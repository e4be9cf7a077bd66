#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "forever/records.h"

// The site data cache: the forever folder (<data>/archive/forever) holds the account list
// "account-characters.json"; its region folders ("us", "eu") hold "guild-<slug>.json" and
// "character-<slug>.json", the slug made safe by archive::sanitize_folder_name, so two slugs that
// give the same name share a file.
//
// Nothing here fails towards its caller. A reader answers none for a missing, unreadable or
// malformed file (a link in the file's place included) and logs nothing. A writer replaces the
// whole file through base::write_file_atomic, creating the folders it needs; when that fails it
// writes "forever <path>: <error>" to stderr and returns, the file being then the previous version
// or absent, never a partial one. Blocking: call from the blocking pool. No lock is taken; every
// write replaces a file in one step, so a reader sees the old or the new content.
namespace quorvane::forever {

// A cached list is used while it is at most this many seconds old (less than 29 days).
inline constexpr std::uint64_t CACHE_MAX_AGE_SECS = 2'505'599;

// now - stamp, or 0 when the stamp lies after now.
std::uint64_t age_secs(std::uint64_t now, std::uint64_t stamp);

std::optional<AccountCharacters> read_account_characters_file(const std::filesystem::path& path);
// The list in the forever folder while its `fetched_at` (else its `saved_at`) is at most
// CACHE_MAX_AGE_SECS old.
std::optional<AccountCharacters> read_account_characters(const std::filesystem::path& forever,
                                                         std::uint64_t now);
// As read_account_characters, and only when the list's `account` is exactly `account_key`.
std::optional<AccountCharacters> account_characters_for(const std::filesystem::path& forever,
                                                        std::uint64_t now,
                                                        std::string_view account_key);
void write_account_characters(const std::filesystem::path& forever, const AccountCharacters& list);

std::filesystem::path guild_file_path(const std::filesystem::path& forever, std::string_view region,
                                      std::string_view guild_slug);
std::optional<GuildFile> read_guild_file(const std::filesystem::path& path);
void write_guild_file(const std::filesystem::path& path, const GuildFile& guild);

std::filesystem::path character_file_path(const std::filesystem::path& forever,
                                          std::string_view region, std::string_view member_slug);
std::optional<MemberResponse> read_character_file(const std::filesystem::path& path);
void write_character_file(const std::filesystem::path& path, const MemberResponse& member);

}  // namespace quorvane::forever
