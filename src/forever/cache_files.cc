/*
 * Reads and writes the site data cache files. Each reader goes through read_cache_text and then a
 * parser, and any failure along the way becomes none. Each writer goes through write_cache_file,
 * which replaces the file in one step and reports a failure on one stderr line. cache_file_path
 * builds every region-folder path. The account list is additionally filtered, first by age and
 * then by account.
 */
#include "forever/cache_files.h"

#include <string>

#include "archive/folder_name.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/files.h"
#include "forever/record_reader.h"
#include "forever/record_writer.h"

namespace quorvane::forever {

namespace {

namespace fs = std::filesystem;

// Far above any real cache file; a larger one is not ours.
constexpr std::size_t MAX_FILE_BYTES = 64u << 20;
// Lives directly in the forever folder, not in a region folder.
constexpr std::string_view ACCOUNT_LIST_NAME = "account-characters.json";

std::optional<std::string> read_cache_text(const fs::path& path) {
  // The read fails when the file is over MAX_FILE_BYTES or when the path itself is a link, even
  // one to a good file. The error text is dropped.
  auto text = base::read_file(path, MAX_FILE_BYTES, base::FinalLink::Refuse);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void write_cache_file(const fs::path& path, std::string_view bytes) {
  auto written = base::write_file_atomic(path, bytes);
  if (!written) {
    // Control characters in the path are escaped, so the report stays one line.
    base::write_diagnostic_line("forever " + base::escape_controls(path.string()) + ": " +
                                written.error());
  }
}

fs::path cache_file_path(const fs::path& forever, std::string_view region, std::string_view prefix,
                         std::string_view slug) {
  // The slug goes through sanitize_folder_name, so "../Ana b" gives "character-_Ana b.json".
  return forever / std::string(region) /
         (std::string(prefix) + archive::sanitize_folder_name(slug) + ".json");
}

}  // namespace

std::uint64_t age_secs(std::uint64_t now, std::uint64_t stamp) {
  // Clamps to 0, so a stamp from the future cannot wrap round into a huge age.
  return stamp > now ? 0 : now - stamp;
}

std::optional<AccountCharacters> read_account_characters_file(const fs::path& path) {
  auto text = read_cache_text(path);
  if (!text) return std::nullopt;
  auto list = parse_account_characters(*text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

std::optional<AccountCharacters> read_account_characters(const fs::path& forever,
                                                         std::uint64_t now) {
  auto list = read_account_characters_file(forever / ACCOUNT_LIST_NAME);
  if (!list) return std::nullopt;
  // fetched_at, when set, decides the age even if saved_at is later.
  const std::uint64_t stamp = list->fetched_at.value_or(list->saved_at);
  // Strictly greater: a list 2,505,599 seconds old is still valid, one 2,505,600 seconds old is
  // not.
  if (age_secs(now, stamp) > CACHE_MAX_AGE_SECS) return std::nullopt;
  return list;
}

std::optional<AccountCharacters> account_characters_for(const fs::path& forever, std::uint64_t now,
                                                        std::string_view account_key) {
  auto list = read_account_characters(forever, now);
  // Compared byte for byte, so "ABC" does not match "abc".
  if (!list || list->account != account_key) return std::nullopt;
  return list;
}

void write_account_characters(const fs::path& forever, const AccountCharacters& list) {
  write_cache_file(forever / ACCOUNT_LIST_NAME, serialize_account_characters(list));
}

fs::path guild_file_path(const fs::path& forever, std::string_view region,
                         std::string_view guild_slug) {
  // Guild and character files share the region folder and differ only by prefix.
  return cache_file_path(forever, region, "guild-", guild_slug);
}

std::optional<GuildFile> read_guild_file(const fs::path& path) {
  auto text = read_cache_text(path);
  if (!text) return std::nullopt;
  auto guild = parse_guild_file(*text);
  if (!guild) return std::nullopt;
  return std::move(*guild);
}

void write_guild_file(const fs::path& path, const GuildFile& guild) {
  write_cache_file(path, serialize_guild_file(guild));
}

fs::path character_file_path(const fs::path& forever, std::string_view region,
                             std::string_view member_slug) {
  return cache_file_path(forever, region, "character-", member_slug);
}

std::optional<MemberResponse> read_character_file(const fs::path& path) {
  auto text = read_cache_text(path);
  if (!text) return std::nullopt;
  auto member = parse_member_response(*text);
  if (!member) return std::nullopt;
  return std::move(*member);
}

void write_character_file(const fs::path& path, const MemberResponse& member) {
  write_cache_file(path, serialize_character_file(member));
}

}  // namespace quorvane::forever
