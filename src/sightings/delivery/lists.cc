/*
 * Keeps two lists in the SightingsLedger up to date from the site: the wanted ids, and the known
 * record keys for each build and locale. Each list is fetched again only once LIST_REFRESH_SECS
 * have passed since its stored time. fetch_wanted_items asks the API through the session's request
 * and logs failures as diagnostic lines. refresh_known_lists collects keys from discovery streams
 * that have facts and fetches each through fetch_collector_json, keeping the old keys when a fetch
 * fails. It reports whether it set any entry's time.
 */
#include "sightings/delivery/lists.h"

#include <algorithm>
#include <expected>
#include <set>
#include <string>
#include <utility>

#include "account/account_log.h"
#include "base/diagnostic_line.h"
#include "base/json.h"
#include "sightings/delivery/fetch.h"
#include "sightings/lua_values.h"
#include "sightings/stream_key.h"

namespace quorvane::sightings {

namespace {

constexpr std::string_view WANTED_PATH = "/api/app/sightings/wanted";

void wanted_line(std::string_view detail) {
  base::write_diagnostic_line("sightings wanted: " + std::string(detail));
}

// Seconds since `then`, 0 when `then` lies ahead.
std::uint64_t age(std::uint64_t now, std::uint64_t then) {
  // With now 100 and then 150 this gives 0, so a stored time in the future counts as fresh.
  return now > then ? now - then : 0;
}

// The ids of an answer {"items":[…]} in order, at most MAX_WANTED_ITEMS; anything else is empty.
std::vector<std::int64_t> wanted_ids(const base::Value& answer) {
  std::vector<std::int64_t> ids;
  // A non-map answer, or one without an "items" list, gives an empty list.
  const base::List* items = answer.is_map() ? answer.get_list("items") : nullptr;
  if (items == nullptr) return ids;
  for (const base::Value& item : *items) {
    // The cap counts kept ids only; items that positive_id rejects are skipped and not counted.
    if (ids.size() >= MAX_WANTED_ITEMS) break;
    if (auto id = positive_id(item)) ids.push_back(*id);
  }
  return ids;
}

bool ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ascii_letters(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

struct BuildLocale {
  std::string build;
  std::string locale;
};

// The build and locale of a known-list key, when they are safe to put in a path and a query:
// 1 to 12 digits and exactly four letters.
std::optional<BuildLocale> split_known_key(std::string_view key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view build = key.substr(0, colon);
  const std::string_view locale = key.substr(colon + 1);
  if (build.empty() || build.size() > 12 || !ascii_digits(build)) return std::nullopt;
  if (locale.size() != 4 || !ascii_letters(locale)) return std::nullopt;
  return BuildLocale{std::string(build), std::string(locale)};
}

// The record keys of a known-list answer: a list of texts only, else none.
std::optional<std::vector<std::string>> known_keys(const base::Value& answer) {
  if (!answer.is_list()) return std::nullopt;
  // The set sorts the keys and drops duplicates, so the stored list is sorted and has no repeats.
  std::set<std::string, std::less<>> keys;
  for (const base::Value& key : answer.as_list()) {
    // A single non-text entry rejects the whole answer, leaving the entry's old keys in place.
    if (!key.is_string()) return std::nullopt;
    keys.emplace(key.as_string());
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

runtime::Task<void> refresh_known_list(runtime::Runtime& runtime,
                                       const account::ApiSession& session, const BuildLocale& key,
                                       KnownRecords& entry, const SiteCallOptions& options) {
  // The downloads host is asked for the static file name, the API for the query path with the same
  // build and locale.
  const std::string name = "known/" + key.build + "/" + key.locale + ".json";
  const std::string path = "/api/app/sightings/known?build=" + key.build + "&locale=" + key.locale;
  auto answer = co_await fetch_collector_json(runtime, session, name, path, options);
  // On failure the old keys stay; fetched_at has already been set by the caller.
  if (!answer) co_return;
  if (auto keys = known_keys(*answer)) entry.keys = std::move(*keys);
}

}  // namespace

runtime::Task<void> fetch_wanted_items(runtime::Runtime& runtime,
                                       const account::ApiSession& session, SightingsLedger& ledger,
                                       std::uint64_t now, const SiteCallOptions& options) {
  // A wanted_at of 0 means the list was never fetched, so it is fetched whatever its age.
  if (ledger.wanted_at != 0 && age(now, ledger.wanted_at) < LIST_REFRESH_SECS) co_return;
  auto request = account::site_request(session, "GET", WANTED_PATH);
  if (!request) {
    wanted_line(request.error());
    co_return;
  }
  request->timeout = options.wanted_timeout;
  const std::shared_ptr<net::HttpClient> client = session.client;
  auto job = [&client, &request] { return client->send_capped(*request, COLLECTOR_ANSWER_CAP); };
  auto response = co_await runtime.blocking(std::move(job));
  if (!response) {
    wanted_line(response.error().message);
    co_return;
  }
  // A non-success status is logged by its status text, and the old list and time stay.
  if (!response->success()) {
    wanted_line(response->status_text());
    co_return;
  }
  auto answer = base::parse_json(response->body);
  // An answer that is not JSON returns without a log line and without setting wanted_at, so the
  // next call asks again.
  if (!answer) co_return;
  // JSON of the wrong shape still replaces the list, with an empty one, and sets the time.
  ledger.wanted = wanted_ids(*answer);
  ledger.wanted_at = now;
}

runtime::Task<bool> refresh_known_lists(runtime::Runtime& runtime,
                                        const account::ApiSession& session,
                                        std::span<const SightingStream> streams,
                                        SightingsLedger& ledger, std::uint64_t now,
                                        const SiteCallOptions& options) {
  std::set<std::string, std::less<>> keys;
  for (const SightingStream& stream : streams) {
    // Only discovery streams with at least one fact need a known list; the set asks once for each
    // build and locale.
    if (stream.discovery && !stream.facts.empty()) keys.insert(build_locale_key(stream.client));
  }
  bool changed = false;
  for (const std::string& key : keys) {
    auto known = ledger.known.find(key);
    if (known != ledger.known.end() && age(now, known->second.fetched_at) < LIST_REFRESH_SECS) {
      continue;
    }
    const std::optional<BuildLocale> parts = split_known_key(key);
    // A key that cannot go safely into a path is skipped without an entry being made, so it never
    // counts as a change.
    if (!parts) continue;
    // The time is stored before asking, so a failing site is not asked again the same day.
    KnownRecords& entry = ledger.known[key];
    entry.fetched_at = now;
    // Counts as a change even if the fetch then fails, because the time was written.
    changed = true;
    co_await refresh_known_list(runtime, session, *parts, entry, options);
  }
  co_return changed;
}

}  // namespace quorvane::sightings
