#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "account/account_state.h"
#include "account/host.h"
#include "addons/manifest.h"
#include "base/value.h"
#include "runtime/runtime.h"
#include "sheet/linkable_characters.h"
#include "state/kick.h"
#include "state/settings.h"
#include "wow/addon_db.h"

// The Battle.net refresh: keeps the signed-in account's Battle.net characters, their member data
// and their guilds' rosters in step with the site, in the forever folder of the archive. It never
// fails; problems go to stderr as "forever …" lines and to the pages as events.
namespace quorvane::forever {

// The delay the upload cycle waits before the next refresh.
inline constexpr std::uint64_t REFRESH_DELAY = 43'200;
// ... when neither the site nor the game knows a character of the player's.
inline constexpr std::uint64_t REFRESH_DELAY_NO_CHARACTERS = 7'200;
// A character list the site fetched from Battle.net this long ago asks the player to relink.
inline constexpr std::uint64_t RELINK_AGE = 2'160'000;

// What the refresh needs of the application, filled by it.
struct RefreshHost {
  runtime::Runtime& runtime;
  account::Account& account;
  // Emits "battlenet-characters-changed", "battlenet-relink-due" and "signin-changed".
  const account::AccountHost& events;
  state::Kick& kick;
  const state::SettingsReader& settings;
  std::filesystem::path data_dir;
  wow::AddonDbCache& addon_dbs;
  // The manifest's feature switches (both off when it cannot be had); asked for only when the
  // guild roster add-on is chosen.
  std::function<runtime::Task<addons::ManifestFeatures>()> manifest_features;
};

// Runs the maintenance job, fetches the character list (or falls back to the stored one), stores
// it, merges it with the game's own characters and runs the member and guild passes. Answers
// REFRESH_DELAY, or REFRESH_DELAY_NO_CHARACTERS when the merged list is empty.
runtime::Task<std::uint64_t> forever_refresh(const RefreshHost& host, bool fresh);

// GET "/api/app/characters" read leniently: the elements of "characters" that name a region and a
// slug, whole and in order, and a non-negative integer "fetchedAt".
struct CharactersAnswer {
  std::vector<base::Value> characters;
  std::optional<std::uint64_t> fetched_at;
};
CharactersAnswer read_characters_answer(const base::Value& answer);

// A site character as a merge entry: none without a region and slug, or with an integer level
// below 10. The guild is the trimmed, non-empty text at "guild"."name".
std::optional<sheet::LinkableCharacter> site_character_entry(const base::Value& character);

// `base` with the entries of `extra` added: an entry already there keeps its guild, or takes the
// extra one's when it had none; new ones are appended. Sorted by region, key, then guild (none
// first), as bytes.
std::vector<sheet::LinkableCharacter> merge_character_entries(
    std::vector<sheet::LinkableCharacter> base, const std::vector<sheet::LinkableCharacter>& extra);

// Whether the player should relink Battle.net: the site never said when it fetched the list, or
// did so RELINK_AGE or more ago (a time after `now` counts as just now).
bool relink_due(std::optional<std::uint64_t> fetched_at, std::uint64_t now);

// The page command's answer from the stored list of the signed-in account, without the site:
// false when signed out, without an e-mail, without a readable list, or with another account's.
// Blocking (reads two files).
bool battlenet_relink_due(const account::Account& account, const std::filesystem::path& data_dir,
                          std::uint64_t now);

// "{data}/archive" and "{data}/archive/forever".
std::filesystem::path archive_dir(const std::filesystem::path& data_dir);
std::filesystem::path forever_dir(const std::filesystem::path& data_dir);

}  // namespace quorvane::forever
