/*
 * Runs the two refresh passes over the merged character list. refresh_character_files asks for
 * each region's characters, writes a character file per delivered member, and, when the gate is
 * open, keeps their data in a KeptMembers map. refresh_guild_files then groups the characters by
 * region and guild name and finds each guild through one of its characters. It merges still-fresh
 * details from the old guild file with the kept data and newly fetched stale members, then writes
 * the guild file. One RefreshStop is shared by every call, and the kept map only carries data from
 * the first pass if that pass runs before the second.
 */
#include "forever/passes.h"

#include <set>

#include "account/account_log.h"
#include "forever/cache_files.h"
#include "forever/members.h"
#include "forever/record_reader.h"
#include "net/url.h"

namespace quorvane::forever {

namespace {

// Makes one GET for the guild of a character key. Every failure becomes a SiteFetchError prefixed
// with the escaped "guild region/key", and non-200 statuses go through status_error, whose Missing
// kind find_guild treats as "try the next key".
runtime::Task<std::expected<GuildResponse, SiteFetchError>> fetch_guild(
    runtime::Runtime& runtime, const account::SiteSession& session, const std::string& region,
    const std::string& key) {
  // Control bytes are escaped, giving lines such as "forever guild eu/aaron-nobody: 500 boom".
  const std::string context =
      "guild " + account::escape_controls(region) + "/" + account::escape_controls(key);
  auto request =
      account::bearer_request(session.site, session.token, "GET",
                              "/api/app/forever/guild?region=" + net::url_encode_component(region) +
                                  "&character=" + net::url_encode_component(key));
  if (!request) co_return std::unexpected(SiteFetchError::other(context + ": " + request.error()));
  auto response = co_await send_site_call(runtime, session.client, std::move(*request));
  if (!response) {
    co_return std::unexpected(SiteFetchError::other(context + ": " + response.error().message));
  }
  if (response->status != 200) {
    co_return std::unexpected(status_error(response->status, context, response->body));
  }
  auto guild = parse_guild_response(response->body);
  if (!guild) co_return std::unexpected(SiteFetchError::other(context + ": " + guild.error()));
  co_return std::move(*guild);
}

// The guild through the first of `keys` the site knows it by; none when every one is 404 or a
// call failed otherwise (recorded into `stop`).
runtime::Task<std::optional<GuildResponse>> find_guild(runtime::Runtime& runtime,
                                                       const account::SiteSession& session,
                                                       const std::string& region,
                                                       const std::vector<std::string>& keys,
                                                       RefreshStop& stop) {
  for (const auto& key : keys) {
    // Checked before every call, so a stop recorded earlier, even before this guild, means no
    // request is made.
    if (stop.stopped()) break;
    auto answer = co_await fetch_guild(runtime, session, region, key);
    if (answer) co_return std::move(*answer);
    if (answer.error().kind == SiteFetchError::Kind::Missing) continue;
    // Any failure other than Missing ends the search. The test's 500 leaves the stop unset, so
    // refresh_guild still logs "not found" afterwards.
    stop.record(answer.error());
    break;
  }
  co_return std::nullopt;
}

// One guild: its roster, the old file's still-fresh details of members still in it, the member
// pass's data, then whatever is stale asked for again.
runtime::Task<void> refresh_guild(runtime::Runtime& runtime, const account::SiteSession& session,
                                  const std::filesystem::path& forever_dir,
                                  const std::string& region, const std::string& guild_name,
                                  const std::vector<std::string>& keys, const KeptMembers& kept,
                                  RefreshStop& stop, std::uint64_t now) {
  auto answer = co_await find_guild(runtime, session, region, keys, stop);
  if (!answer) {
    // A set stop means the search was cut short rather than failed, so no "not found" line is
    // written.
    if (!stop.stopped()) {
      log_line("forever guild " + account::escape_controls(region) + "/" +
               account::escape_controls(guild_name) + ": not found");
    }
    co_return;
  }

  // The file is named by the slug in the guild answer, not by guild_name from the merged list.
  const auto path = guild_file_path(forever_dir, region, answer->guild.slug);
  // A missing or unreadable old file yields no old details, and every roster member then counts as
  // lacking data.
  auto old = co_await runtime.blocking([&] { return read_guild_file(path); });

  // The views point into answer->members, which stays alive until it is moved into the file below;
  // roster is not used after that.
  std::set<std::string_view> roster;
  for (const auto& member : answer->members) roster.insert(member.slug);
  std::map<std::string, MemberResponse> details;
  if (old) {
    for (auto& [slug, data] : old->details) {
      // Members who left the guild are dropped. With GUILD_DETAILS_MAX_AGE at 2'505'599, a detail
      // aged 2'505'599 seconds is kept and one aged 2'505'600 is dropped.
      if (roster.contains(slug) && age_secs(now, data.fetched_at) <= GUILD_DETAILS_MAX_AGE) {
        // Moves out of old->details, which is not read again.
        details.insert_or_assign(slug, std::move(data));
      }
    }
  }
  // Data from the member pass replaces old file details, but only for members who are on the
  // roster.
  for (const auto& member : answer->members) {
    if (auto found = kept.find({region, member.slug}); found != kept.end()) {
      details.insert_or_assign(member.slug, found->second);
    }
  }

  std::vector<std::string> stale;
  for (const auto& member : answer->members) {
    // Low-level members are never asked for, even when they have no data; they keep only what
    // survived from the old file.
    if (member.level < GUILD_MEMBER_MIN_LEVEL) continue;
    auto entry = details.find(member.slug);
    // With MEMBER_REFRESH_AGE at 86'399, data aged 86'400 seconds counts as stale, while data aged
    // 86'399 does not.
    if (entry == details.end() || age_secs(now, entry->second.fetched_at) > MEMBER_REFRESH_AGE) {
      stale.push_back(member.slug);
    }
  }
  // Stale members go through the same member refresh with fresh false, sharing stop, so this call
  // can set the stop for the guilds that follow.
  auto delivered =
      co_await refresh_forever_members(runtime, session, region, std::move(stale), false, stop);
  for (auto& member : delivered) {
    details.insert_or_assign(std::move(member.slug), std::move(member.data));
  }

  // The file's fetched_at comes from the guild answer, not from now.
  GuildFile file{answer->fetched_at, std::move(answer->guild), std::move(answer->members),
                 std::move(details)};
  co_await runtime.blocking([&] { write_guild_file(path, file); });
}

}  // namespace

runtime::Task<KeptMembers> refresh_character_files(
    runtime::Runtime& runtime, const account::SiteSession& session,
    const std::filesystem::path& forever_dir, const std::vector<sheet::LinkableCharacter>& merged,
    bool fresh, bool gate_open, RefreshStop& stop, std::uint64_t) {
  // std::map makes regions come out in byte order, while keys keep their merged-list order within
  // each region.
  std::map<std::string, std::vector<std::string>> keys_by_region;
  for (const auto& entry : merged) keys_by_region[entry.region].push_back(entry.key);

  KeptMembers kept;
  // No stop check between regions. Once stop is set, the later refresh_forever_members calls send
  // nothing, as the members test's paused case shows.
  for (auto& [region, keys] : keys_by_region) {
    auto delivered =
        co_await refresh_forever_members(runtime, session, region, std::move(keys), fresh, stop);
    // Writes every delivered character file in one blocking job, before the gate decides whether
    // to keep the data.
    co_await runtime.blocking([&] {
      for (const auto& member : delivered) {
        write_character_file(character_file_path(forever_dir, region, member.slug), member.data);
      }
    });
    // With the gate closed, the files are still written but nothing is kept, so the guild pass has
    // no member data from this pass.
    if (!gate_open) continue;
    for (auto& member : delivered) {
      // Moving out is fine because delivered is not used again after this loop.
      kept.insert_or_assign({region, std::move(member.slug)}, std::move(member.data));
    }
  }
  co_return kept;
}

runtime::Task<void> refresh_guild_files(runtime::Runtime& runtime,
                                        const account::SiteSession& session,
                                        const std::filesystem::path& forever_dir,
                                        const std::vector<sheet::LinkableCharacter>& merged,
                                        const KeptMembers& kept, RefreshStop& stop,
                                        std::uint64_t now) {
  // Characters without a guild are skipped. Each group's keys keep merged-list order, which is the
  // order find_guild tries them in.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (const auto& entry : merged) {
    if (entry.guild) groups[{entry.region, *entry.guild}].push_back(entry.key);
  }

  for (const auto& [group, keys] : groups) {
    // Checked between guilds, so a stop set while refreshing one guild prevents any request for
    // the rest.
    if (stop.stopped()) break;
    co_await refresh_guild(runtime, session, forever_dir, group.first, group.second, keys, kept,
                           stop, now);
  }
}

}  // namespace quorvane::forever
