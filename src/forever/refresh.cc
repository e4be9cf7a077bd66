/*
 * Runs one refresh of the forever cache and returns the delay before the next. forever_refresh
 * prunes the archive, needs a site session and an e-mail, decides whether the guild pass may run,
 * and stops early when addon data is present locally. Otherwise site_characters fetches and stores
 * the account's character list, falls back to the stored list on failure, and gives none when the
 * site refuses the token, which leads to sign-out. run_passes merges the game's linkable
 * characters with the site's and runs the character pass, then the guild pass when allowed and not
 * stopped.
 */
#include "forever/refresh.h"

#include <algorithm>
#include <exception>
#include <string>
#include <tuple>

#include "account/account_log.h"
#include "account/saved.h"
#include "account/sign_out.h"
#include "account/site.h"
#include "base/json.h"
#include "base/text.h"
#include "forever/cache_files.h"
#include "forever/lookups.h"
#include "forever/maintenance.h"
#include "forever/passes.h"
#include "forever/records.h"
#include "forever/site_fetch.h"

namespace quorvane::forever {

namespace {

using base::Value;

constexpr std::string_view GUILD_ROSTER_ADDON = "tallowmark";
constexpr std::int64_t SITE_CHARACTER_MIN_LEVEL = 10;

// Events go out only when the host supplied an emitter; otherwise each emit does nothing.
void emit(const RefreshHost& host, std::string_view event, const Value& payload) {
  if (host.events.emit) host.events.emit(event, payload);
}

// The sign-in change is announced only when sign_out_if_token reports a removal.
runtime::Task<void> sign_out_rejected(const RefreshHost& host, std::string token) {
  const bool removed = co_await account::sign_out_if_token(host.account, token);
  if (removed) account::emit_signin_changed(host.events, host.account);
}

// Runs `job` on the blocking pool; a job that fails to finish gives `fallback`.
template <class T, class F>
runtime::Task<T> blocking_or(runtime::Runtime& runtime, T fallback, F job) {
  // Only std::exception is caught; a job that throws one gives the fallback, so the refresh
  // carries on with a default.
  try {
    co_return co_await runtime.blocking(std::move(job));
  } catch (const std::exception&) {
    co_return fallback;
  }
}

runtime::Task<std::expected<CharactersAnswer, SiteFetchError>> fetch_characters(
    runtime::Runtime& runtime, const account::SiteSession& session) {
  // Every error other than the status kinds carries this prefix, so the log names the call.
  constexpr std::string_view CONTEXT = "characters: ";
  auto request = account::bearer_request(session.site, session.token, "GET", "/api/app/characters");
  if (!request) {
    co_return std::unexpected(SiteFetchError::other(std::string(CONTEXT) + request.error()));
  }
  auto response = co_await send_site_call(runtime, session.client, std::move(*request));
  if (!response) {
    co_return std::unexpected(
        SiteFetchError::other(std::string(CONTEXT) + response.error().message));
  }
  // 401 becomes SignedOut, which leads to sign-out, and 429 and 404 get their own kinds; any other
  // status is kept as text, for example "characters: 500".
  switch (response->status) {
    case 200:
      break;
    case 401:
      co_return std::unexpected(SiteFetchError::signed_out());
    case 429:
      co_return std::unexpected(SiteFetchError::too_many());
    case 404:
      co_return std::unexpected(SiteFetchError::missing());
    default:
      co_return std::unexpected(
          SiteFetchError::other(std::string(CONTEXT) + std::to_string(response->status)));
  }
  // Duplicate keys keep the later value; read_characters_answer takes what it finds and never
  // fails.
  auto json = base::parse_json(response->body, {.duplicate_keys_last_wins = true});
  if (!json) co_return std::unexpected(SiteFetchError::other(std::string(CONTEXT) + json.error()));
  co_return read_characters_answer(*json);
}

// None sorts before any guild name, then names compare by byte; two nones are equal, so this is a
// strict weak order for std::sort.
bool guild_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

// The site's character list, stored and announced; on failure the stored list of the same
// account while it is valid. None when the site refused the token.
runtime::Task<std::optional<std::vector<Value>>> site_characters(
    const RefreshHost& host, const account::SiteSession& session,
    const std::filesystem::path& forever, const std::string& account_key) {
  runtime::Clock& clock = host.runtime.clock();
  // saved_at is taken before the fetch, so it marks when the refresh asked, not when the answer
  // came.
  const std::uint64_t saved_at = clock.now_unix_secs();
  auto answer = co_await fetch_characters(host.runtime, session);
  if (answer) {
    AccountCharacters record{answer->fetched_at, saved_at, account_key, answer->characters};
    // record is captured by reference and lives until the awaited job finishes.
    co_await host.runtime.blocking([&] { write_account_characters(forever, record); });
    // relink_due gets the site's fetchedAt, so an answer without one always asks for a relink.
    emit(host, "battlenet-relink-due",
         Value(relink_due(answer->fetched_at, clock.now_unix_secs())));
    emit(host, "battlenet-characters-changed", Value());
    co_return std::move(answer->characters);
  }
  // A refused token gives none so the caller signs out; other failures are logged and fall back to
  // the stored list.
  if (answer.error().kind == SiteFetchError::Kind::SignedOut) co_return std::nullopt;
  log_line("forever characters: " + debug_text(answer.error()));
  const std::uint64_t now = clock.now_unix_secs();
  // account_characters_for gets the current time and this account's key; when it gives nothing,
  // the list is empty.
  auto stored = co_await host.runtime.blocking(
      [&] { return account_characters_for(forever, now, account_key); });
  co_return stored ? std::move(stored->characters) : std::vector<Value>{};
}

// Merges the game's characters with the site's and runs the member and guild passes.
runtime::Task<std::uint64_t> run_passes(const RefreshHost& host,
                                        const account::SiteSession& session,
                                        const std::filesystem::path& forever,
                                        std::vector<Value> site_list, bool fresh, bool gate_open) {
  runtime::Runtime& runtime = host.runtime;
  const auto game_folder = host.settings.game_folder();
  // A failing read of the game's addon data gives an empty local list rather than stopping the
  // refresh.
  auto local = co_await blocking_or(runtime, std::vector<sheet::LinkableCharacter>{}, [&] {
    return sheet::list_linkable_characters(host.addon_dbs, game_folder);
  });
  std::vector<sheet::LinkableCharacter> site_entries;
  for (const auto& character : site_list) {
    // site_character_entry drops site characters without a key or with an integer level below 10.
    if (auto entry = site_character_entry(character)) site_entries.push_back(std::move(*entry));
  }
  // The site list is first merged into an empty list, which folds its own repeats and sorts it,
  // then into the local entries, so a local entry wins and takes a guild from the site only when
  // it has none.
  const auto merged =
      merge_character_entries(std::move(local), merge_character_entries({}, site_entries));
  if (merged.empty()) co_return REFRESH_DELAY_NO_CHARACTERS;

  // stop is shared by both passes; once the character pass stops, the guild pass is skipped.
  RefreshStop stop;
  const std::uint64_t now = runtime.clock().now_unix_secs();
  auto kept = co_await refresh_character_files(runtime, session, forever, merged, fresh, gate_open,
                                               stop, now);
  if (!stop.stopped() && gate_open) {
    co_await refresh_guild_files(runtime, session, forever, merged, kept, stop, now);
  }
  emit(host, "battlenet-characters-changed", Value());

  // A wait request is only logged; a SIGNED_OUT stop signs out with this session's token.
  if (stop.value() == RefreshStop::ASKED_TO_WAIT) {
    log_line("forever: " + std::string(account::SITE_HOST) +
             " asked to wait, trying again next time");
  } else if (stop.value() == RefreshStop::SIGNED_OUT) {
    co_await sign_out_rejected(host, session.token);
  }
  co_return REFRESH_DELAY;
}

}  // namespace

std::filesystem::path archive_dir(const std::filesystem::path& data_dir) {
  return data_dir / "archive";
}

// data_dir/archive/forever, the folder of the cache files.
std::filesystem::path forever_dir(const std::filesystem::path& data_dir) {
  return archive_dir(data_dir) / "forever";
}

// Keeps only the characters bnet_key accepts; fetched_at is set only when fetchedAt is present.
CharactersAnswer read_characters_answer(const Value& answer) {
  CharactersAnswer out;
  if (const base::List* characters = answer.get_list("characters")) {
    for (const auto& character : *characters) {
      if (bnet_key(character)) out.characters.push_back(character);
    }
  }
  if (const Value* fetched_at = answer.get("fetchedAt")) {
    out.fetched_at = fetched_at->unsigned_integer();
  }
  return out;
}

// The level is checked only when it is an integer, so a missing or decimal level keeps the entry;
// level 9 gives none, level 10 is kept. A guild name that is empty after trimming Unicode white
// space stays none.
std::optional<sheet::LinkableCharacter> site_character_entry(const Value& character) {
  auto key = bnet_key(character);
  if (!key) return std::nullopt;
  if (const Value* level = character.get("level"); level && level->is_int()) {
    if (level->as_int() < SITE_CHARACTER_MIN_LEVEL) return std::nullopt;
  }
  sheet::LinkableCharacter entry{std::move(key->slug), std::nullopt, std::move(key->region)};
  if (const Value* guild = character.get("guild"); guild && guild->is_map()) {
    if (const base::String* name = guild->get_string("name")) {
      std::string trimmed = base::trim_unicode_whitespace(*name);
      if (!trimmed.empty()) entry.guild = std::move(trimmed);
    }
  }
  return entry;
}

// An entry of extra joins base only when its (region, key) is new, and a repeat only fills a
// missing guild; each new entry is indexed as it is added, so repeats within extra fold too. The
// result is sorted by region, key, then guild with none first.
std::vector<sheet::LinkableCharacter> merge_character_entries(
    std::vector<sheet::LinkableCharacter> base,
    const std::vector<sheet::LinkableCharacter>& extra) {
  // Looked up by (region, key); an index rather than a scan keeps a long list linear.
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  for (std::size_t i = 0; i < base.size(); ++i)
    index.emplace(std::pair{base[i].region, base[i].key}, i);
  for (const auto& entry : extra) {
    // base.size() is the index the entry takes if it is added.
    auto [found, added] = index.emplace(std::pair{entry.region, entry.key}, base.size());
    if (added) {
      base.push_back(entry);
    } else if (!base[found->second].guild) {
      base[found->second].guild = entry.guild;
    }
  }
  std::sort(base.begin(), base.end(), [](const auto& a, const auto& b) {
    if (a.region != b.region) return a.region < b.region;
    if (a.key != b.key) return a.key < b.key;
    return guild_before(a.guild, b.guild);
  });
  return base;
}

// A missing site time stamp always counts as due; otherwise it is due once the age reaches
// RELINK_AGE.
bool relink_due(std::optional<std::uint64_t> fetched_at, std::uint64_t now) {
  if (!fetched_at) return true;
  return age_secs(now, *fetched_at) >= RELINK_AGE;
}

// False without a session or e-mail, or when the stored list is unreadable, has no account, or
// belongs to another e-mail; in every other case the stored fetchedAt decides.
bool battlenet_relink_due(const account::Account& account, const std::filesystem::path& data_dir,
                          std::uint64_t now) {
  if (!account::api_session(account)) return false;
  const auto status = account::account_summary(account);
  if (!status.email) return false;
  auto stored = read_account_characters_file(forever_dir(data_dir) / "account-characters.json");
  if (!stored || !stored->account || *stored->account != account::hashed_key(*status.email)) {
    return false;
  }
  return relink_due(stored->fetched_at, now);
}

runtime::Task<std::uint64_t> forever_refresh(const RefreshHost& host, bool fresh) {
  runtime::Runtime& runtime = host.runtime;
  runtime::Clock& clock = runtime.clock();
  // Stored before any work, so last_refresh_at also marks a refresh that returns early.
  host.kick.last_refresh_at.store(clock.now_unix_secs());

  const auto archive = archive_dir(host.data_dir);
  const auto forever = forever_dir(host.data_dir);
  // A failing prune is absorbed by blocking_or and the refresh goes on.
  co_await blocking_or(runtime, true, [&] {
    prune_and_trim_task(archive, forever, clock);
    return true;
  });
  // Announced after pruning and before any site call, so listeners get the news even when the
  // refresh stops early.
  emit(host, "battlenet-characters-changed", Value());

  auto session = account::api_session(host.account);
  // Without a session or an e-mail nothing is fetched and the normal delay is returned.
  if (!session) co_return REFRESH_DELAY;
  const auto email = account::account_summary(host.account).email;
  if (!email) co_return REFRESH_DELAY;
  // The same hash that battlenet_relink_due compares with the stored list's account.
  const std::string account_key = account::hashed_key(*email);

  const state::Settings settings = host.settings.snapshot();
  bool gate_open = false;
  // The guild pass may run only when the addon is in settings and the manifest reports
  // guild_roster; a host without manifest_features keeps it closed.
  if (std::ranges::find(settings.addons, GUILD_ROSTER_ADDON) != settings.addons.end()) {
    // Awaited on a line of its own: g++ 12 mishandles a co_await inside a conditional expression.
    if (host.manifest_features) {
      const addons::ManifestFeatures features = co_await host.manifest_features();
      gate_open = features.guild_roster;
    }
  }

  const auto game_folder = host.settings.game_folder();
  const bool local_data = co_await blocking_or(runtime, false, [&] {
    return sheet::addon_data_present(settings.addons, host.addon_dbs, game_folder);
  });
  // When the addons' own data is present, the site is not asked at all.
  if (local_data) co_return REFRESH_DELAY;

  auto site_list = co_await site_characters(host, *session, forever, account_key);
  // None means the site refused the token, so the session is signed out before waiting.
  if (!site_list) {
    co_await sign_out_rejected(host, session->token);
    co_return REFRESH_DELAY;
  }
  co_return co_await run_passes(host, *session, forever, std::move(*site_list), fresh, gate_open);
}

}  // namespace quorvane::forever
