#pragma once

#include <string>
#include <utility>
#include <vector>

#include "account/site.h"
#include "forever/records.h"
#include "forever/site_fetch.h"
#include "runtime/runtime.h"

// The members request: asks the site for the data of Battle.net characters of one region, in
// batches, until each was delivered, failed, or stayed pending too long.
namespace quorvane::forever {

inline constexpr std::size_t MEMBERS_BATCH = 100;
// Requests in a row whose every slug came back pending before a run gives up.
inline constexpr int MEMBERS_REQUESTS_WITHOUT_PROGRESS = 3;

struct DeliveredMember {
  std::string slug;
  MemberResponse data;
};

// POSTs "/api/app/forever/members" with at most MEMBERS_BATCH slugs a time; slugs the site still
// has pending go back to the front of the queue. Slugs that are no Forever slug are reported
// ("forever member {region}/{slug}: not a Forever slug") and never sent; repeats are sent once.
// A 401, 429 or a paused answer is recorded into `stop` and ends the run, as does any other
// failure (written as "forever {text}"); nothing is sent while `stop` is set. Answers the data
// delivered, in the order received. Never fails.
runtime::Task<std::vector<DeliveredMember>> refresh_forever_members(
    runtime::Runtime& runtime, const account::SiteSession& session, std::string region,
    std::vector<std::string> slugs, bool fresh, RefreshStop& stop);

// The request body: {"characters":[…],"fresh":[…],"region":"…"}, keys in byte order, "fresh"
// only when fresh data is asked for.
std::string members_request_body(const std::vector<std::string>& batch, bool fresh,
                                 std::string_view region);

}  // namespace quorvane::forever
