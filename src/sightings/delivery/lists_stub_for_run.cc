// Stand-ins so the delivery run links before the list fetches land; removed on merge.
#include "sightings/delivery/lists.h"

namespace quorvane::sightings {

runtime::Task<void> fetch_wanted_items(runtime::Runtime&, const account::ApiSession&,
                                       SightingsLedger&, std::uint64_t, const SiteCallOptions&) {
  co_return;
}

runtime::Task<bool> refresh_known_lists(runtime::Runtime&, const account::ApiSession&,
                                        std::span<const SightingStream>, SightingsLedger&,
                                        std::uint64_t, const SiteCallOptions&) {
  co_return false;
}

}  // namespace quorvane::sightings
