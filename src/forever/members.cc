/*
 * Fetches member data for one region's Battle.net characters from the site in batches.
 * refresh_forever_members filters and deduplicates the slugs into a queue. post_batch sends each
 * batch with a body from members_request_body and parses the answer, and read_batch_answer sorts
 * that answer into pending, failed, paused and delivered members. Pending slugs go back to the
 * front of the queue. The loop ends on an empty queue, a set RefreshStop, a failed request, a
 * paused answer or too many batches in a row without progress.
 */
#include "forever/members.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "account/account_log.h"
#include "base/json.h"
#include "forever/record_reader.h"
#include "forever/slug.h"

namespace quorvane::forever {

namespace {

using base::Value;

// The members answer is read leniently: where a key is given twice the later value counts.
const Value* last_member(const Value& object, std::string_view key) {
  // A later duplicate key wins because the scan goes on past the first match; a non-object has no
  // members.
  if (!object.is_map()) return nullptr;
  const Value* found = nullptr;
  for (const auto& [name, value] : object.as_map()) {
    if (name == key) found = &value;
  }
  return found;
}

// The batch's slugs listed in a "pending" or "failed" array, in batch order.
std::vector<std::string> listed(const Value& answer, std::string_view key,
                                const std::vector<std::string>& batch) {
  std::set<std::string_view> named;
  // A missing or non-list array and non-text items simply name nothing.
  if (const Value* list = last_member(answer, key); list && list->is_list()) {
    for (const auto& slug : list->as_list()) {
      if (slug.is_string()) named.insert(slug.as_string());
    }
  }
  std::vector<std::string> out;
  // Walking the batch rather than the array drops slugs named outside this batch and keeps batch
  // order.
  for (const auto& slug : batch) {
    if (named.contains(slug)) out.push_back(slug);
  }
  return out;
}

bool is_not_found(const Value& entry) {
  const Value* error = last_member(entry, "error");
  return error && error->is_string() && error->as_string() == "not_found";
}

// One answered batch as the run needs it.
struct BatchAnswer {
  std::vector<std::string> pending;
  std::vector<std::string> failed;
  bool paused = false;
  std::vector<DeliveredMember> members;
};

BatchAnswer read_batch_answer(const Value& answer, const std::vector<std::string>& batch) {
  BatchAnswer out;
  out.pending = listed(answer, "pending", batch);
  out.failed = listed(answer, "failed", batch);
  const Value* paused = last_member(answer, "paused");
  // Only a literal true pauses; any other value or type means not paused.
  out.paused = paused && paused->is_bool() && paused->as_bool();

  // One pass over the answer's members, keeping only the batch's slugs (the later entry wins).
  const std::set<std::string_view> in_batch(batch.begin(), batch.end());
  // The map's views point into `answer` and `batch` and are used only while this function runs.
  std::map<std::string_view, const Value*> entries;
  if (const Value* members = last_member(answer, "members"); members && members->is_map()) {
    for (const auto& [slug, entry] : members->as_map()) {
      if (in_batch.contains(slug)) entries[slug] = &entry;
    }
  }
  for (const auto& slug : batch) {
    auto entry = entries.find(slug);
    // A slug the answer leaves out or marks not_found is skipped silently: it is neither delivered
    // nor failed, and since it is not pending it is not retried this run.
    if (entry == entries.end() || is_not_found(*entry->second)) continue;
    auto data = read_member_response(*entry->second);
    if (data) {
      out.members.push_back({slug, std::move(*data)});
      continue;
    }
    // A member that does not read is logged and counted as failed once, even if the site already
    // listed it as failed.
    log_line("forever member " + account::escape_controls(slug) + ": " + data.error());
    if (std::find(out.failed.begin(), out.failed.end(), slug) == out.failed.end()) {
      out.failed.push_back(slug);
    }
  }
  return out;
}

runtime::Task<std::expected<Value, SiteFetchError>> post_batch(
    runtime::Runtime& runtime, const account::SiteSession& session,
    const std::vector<std::string>& batch, bool fresh, const std::string& region) {
  const std::string context =
      "members " + account::escape_controls(region) + " (" + std::to_string(batch.size()) + ")";
  auto request =
      account::bearer_request(session.site, session.token, "POST", "/api/app/forever/members");
  if (!request) co_return std::unexpected(SiteFetchError::other(context + ": " + request.error()));
  request->headers.push_back({"Content-Type", "application/json"});
  request->body = members_request_body(batch, fresh, region);
  auto response = co_await send_site_call(runtime, session.client, std::move(*request));
  if (!response) {
    co_return std::unexpected(SiteFetchError::other(context + ": " + response.error().message));
  }
  if (response->status != 200) {
    // Every status but 200 becomes an error through status_error, which is given the body too.
    co_return std::unexpected(status_error(response->status, context, response->body));
  }
  // Kept repeats let the record reader refuse a member that names a key twice; the answer's own
  // keys are looked up with the later one winning.
  auto answer = base::parse_json(response->body, record_json_options());
  if (!answer) co_return std::unexpected(SiteFetchError::other(context + ": " + answer.error()));
  co_return std::move(*answer);
}

}  // namespace

std::string members_request_body(const std::vector<std::string>& batch, bool fresh,
                                 std::string_view region) {
  // The same slugs fill "characters" and, when fresh data is asked for, "fresh".
  base::List slugs(batch.begin(), batch.end());
  base::Map body;
  body.append("characters", Value(slugs));
  if (fresh) body.append("fresh", Value(std::move(slugs)));
  body.append("region", Value(region));
  return base::to_json_canonical(Value(std::move(body)));
}

runtime::Task<std::vector<DeliveredMember>> refresh_forever_members(
    runtime::Runtime& runtime, const account::SiteSession& session, std::string region,
    std::vector<std::string> slugs, bool fresh, RefreshStop& stop) {
  std::deque<std::string> queue;
  std::set<std::string> queued;
  for (auto& slug : slugs) {
    // Invalid slugs are logged and dropped; the set keeps only the first of repeated slugs, in its
    // first position.
    if (!is_forever_slug(slug)) {
      log_line("forever member " + account::escape_controls(region) + "/" +
               account::escape_controls(slug) + ": not a Forever slug");
    } else if (queued.insert(slug).second) {
      queue.push_back(std::move(slug));
    }
  }

  std::vector<DeliveredMember> results;
  int without_progress = 0;
  // The stop is checked before every batch, so nothing is sent once it is set.
  while (!queue.empty() && !stop.stopped()) {
    const std::size_t take = std::min(MEMBERS_BATCH, queue.size());
    std::vector<std::string> batch(std::make_move_iterator(queue.begin()),
                                   std::make_move_iterator(queue.begin() + take));
    queue.erase(queue.begin(), queue.begin() + take);

    auto answer = co_await post_batch(runtime, session, batch, fresh, region);
    if (!answer) {
      // A failed request ends the run; its batch is neither retried nor put back in the queue.
      stop.record(answer.error());
      break;
    }
    BatchAnswer read = read_batch_answer(*answer, batch);
    // Failed slugs are only counted and logged; they are not requeued this run.
    if (!read.failed.empty()) {
      log_line("forever members " + account::escape_controls(region) + ": " +
               std::to_string(read.failed.size()) + " failed, trying again next refresh");
    }
    // Members are taken before the paused check, so data in a paused answer is still returned.
    for (auto& member : read.members) results.push_back(std::move(member));
    if (read.paused) {
      stop.record(SiteFetchError::too_many());
      break;
    }
    // No progress means every slug of the batch is still pending; any answer with fewer pending
    // resets the count.
    if (read.pending.size() == batch.size()) {
      // With MEMBERS_REQUESTS_WITHOUT_PROGRESS at 3, the third all-pending answer in a row logs
      // the pending slugs plus the rest of the queue and stops without requeueing them.
      if (++without_progress == MEMBERS_REQUESTS_WITHOUT_PROGRESS) {
        log_line("forever members " + account::escape_controls(region) + ": " +
                 std::to_string(queue.size() + read.pending.size()) +
                 " left for the next refresh after " +
                 std::to_string(MEMBERS_REQUESTS_WITHOUT_PROGRESS) + " requests without progress");
        break;
      }
    } else {
      without_progress = 0;
    }
    // Pending slugs go back to the front in batch order, so they fill the next batch before any
    // unsent slug.
    queue.insert(queue.begin(), std::make_move_iterator(read.pending.begin()),
                 std::make_move_iterator(read.pending.end()));
  }
  co_return results;
}

}  // namespace quorvane::forever
