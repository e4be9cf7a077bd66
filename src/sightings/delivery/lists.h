#pragma once

#include <cstdint>
#include <span>

#include "account/site.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "sightings/delivery/site_options.h"
#include "sightings/ledger.h"
#include "sightings/stream.h"

// The wanted list (items the site asks players to look for) and the known lists (discovery
// records the site already has, per client build and locale), both kept in the ledger and fetched
// at most once a day.
namespace quorvane::sightings {

inline constexpr std::uint64_t LIST_REFRESH_SECS = 86'400;
inline constexpr std::size_t MAX_WANTED_ITEMS = 100'000;

// Fetches "/api/app/sightings/wanted" when the list is due and stores it with `now` as its time.
// A failed request writes one "sightings wanted: " line and changes nothing; an answer that is
// not JSON changes nothing silently.
runtime::Task<void> fetch_wanted_items(runtime::Runtime& runtime, const account::ApiSession& session,
                                       SightingsLedger& ledger, std::uint64_t now,
                                       const SiteCallOptions& options);

// Refreshes the known list of every build-and-locale key of the discovery streams that have
// facts, once per key and day; answers whether the ledger changed.
runtime::Task<bool> refresh_known_lists(runtime::Runtime& runtime,
                                        const account::ApiSession& session,
                                        std::span<const SightingStream> streams,
                                        SightingsLedger& ledger, std::uint64_t now,
                                        const SiteCallOptions& options);

}  // namespace quorvane::sightings
