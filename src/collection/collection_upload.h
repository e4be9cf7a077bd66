#pragma once

#include <string_view>

#include "account/site.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "sightings/delivery/outcome.h"
#include "sightings/delivery/site_options.h"
#include "sightings/read_sightings.h"

// One POST of a trophy document (or its probe) to "/api/app/collection", and what the site's
// answer means to the collection step.
namespace quorvane::collection {

inline constexpr std::string_view COLLECTION_PATH = "/api/app/collection";

struct UploadResult {
  enum class Kind {
    SendFull,  // a probe the site answered by asking for the whole document
    Accepted,
    Refused,  // 400 or 413, or the body could not be encoded: recorded as sent, never counted
    Failed,
  };
  Kind kind = Kind::Failed;
  bool counted = false;  // Accepted: the site counted at least one trophy
  // Failed: SignedOut (401), Paused (429), UpdateRequired or Off (403), Retry (all else).
  sightings::DeliveryOutcome reason = sightings::DeliveryOutcome::Retry;
  friend bool operator==(const UploadResult&, const UploadResult&) = default;
};

// Sends the probe of `source` or its whole document, gzipped, with the bearer token, and reads the
// answer (at most COLLECTOR_ANSWER_CAP bytes). Transport errors, unexpected statuses, 400/413 and
// 403 are written to stderr as one "collection..." line; the token never is. The request blocks a
// thread of the runtime's blocking pool, never the task.
runtime::Task<UploadResult> upload_collection(runtime::Runtime& runtime,
                                              const account::ApiSession& session,
                                              const sightings::CollectionSource& source,
                                              std::string_view digest, bool probe,
                                              const sightings::SiteCallOptions& options);

}  // namespace quorvane::collection
