#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "account/site.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "sightings/delivery/outcome.h"
#include "sightings/delivery/site_options.h"
#include "sightings/read_sightings.h"

// The trophy cabinet: each collector installation's list of collected trophies, sent to the site
// when it changed or its last acceptance grew old, with its own back-off per site account.
namespace quorvane::collection {

inline constexpr std::string_view COLLECTION_SENT_FILE = "collection-sent.json";

struct CollectionResult {
  sightings::DeliveryOutcome code = sightings::DeliveryOutcome::Normal;
  std::optional<std::uint64_t> retry_at;  // the schedule's next trophy try, when there is one
  friend bool operator==(const CollectionResult&, const CollectionResult&) = default;
};

// One collection step of a collector run (under the run lock). `still_same_user` is asked before
// every upload.
runtime::Task<CollectionResult> upload_trophy_collection(
    runtime::Runtime& runtime, std::span<const sightings::CollectionSource> sources,
    const std::filesystem::path& archive, const account::ApiSession& session,
    std::function<bool()> still_same_user, const sightings::SiteCallOptions& options);

}  // namespace quorvane::collection
