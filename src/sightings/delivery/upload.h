#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "account/site.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "sightings/delivery/receipt.h"
#include "sightings/delivery/site_options.h"
#include "sightings/ledger.h"

// Sending the front batch of a stream's queue, and settling that queue by the answer.
namespace quorvane::sightings {

inline constexpr std::string_view SIGHTINGS_PATH = "/api/app/sightings";

// Posts the batch body's compact text, gzipped, to the site with the session's token. A body
// above either size limit answers TooLarge without a request; a request that cannot be made or
// sent, or times out, answers Retry. The answer is read up to COLLECTOR_ANSWER_CAP.
runtime::Task<UploadAnswer> send_batch(runtime::Runtime& runtime,
                                       const account::ApiSession& session, const Batch& batch,
                                       const SiteCallOptions& options);

// The following work on the front batch of `delivery.pending[stream]`, which must exist, and
// drop the queue's key when it is left empty.

// The site answered the batch: the `rejected` positions (or every position when `reject_all`)
// are remembered by their fingerprints, the other records' checkpoints go into `sent` and clear
// their rejection, and `now` becomes the last accepted time when any was accepted. Answers the
// batch's record count.
std::size_t settle_front_batch(SightingsLedger& ledger, Delivery& delivery, std::string_view stream,
                               bool discovery, std::span<const std::uint64_t> rejected,
                               bool reject_all, std::uint64_t now);

// Replaces the front batch by its two halves, the first half in front.
void split_front_batch(Delivery& delivery, std::string_view stream, std::uint64_t now);

// The site never answered within the batch's life: its checkpoints go into `sent` and nothing
// else changes (no last accepted time, no rejections cleared, no turn order, no budget).
void expire_front_batch(SightingsLedger& ledger, Delivery& delivery, std::string_view stream);

// The next 00:00 UTC after `now`.
std::uint64_t next_midnight_utc(std::uint64_t now);

}  // namespace quorvane::sightings
