/*
 * Sends one batch to the site and applies the site's verdict to the front of a stream's pending
 * queue. send_batch encodes the body, posts it, and hands the status and body to
 * classify_upload_answer; both the encoding and the request run through runtime.blocking.
 * Depending on that answer, the caller then settles, splits or expires the front batch. Settling
 * and expiring move the front batch out of delivery.pending before touching the ledger, and every
 * helper here expects the stream's queue to exist.
 */
#include "sightings/delivery/upload.h"

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/gzip.h"
#include "base/json.h"
#include "net/http_client.h"
#include "sightings/delivery/batches.h"
#include "sightings/digest.h"

namespace quorvane::sightings {
namespace {

// too_large with an empty gzip means the body is never sent.
struct Encoded {
  std::string gzip;
  bool too_large = false;
};

// The text size is checked before compressing, so an oversized body is never gzipped. The
// compressed size is then held to its own limit, and a gzip failure becomes an error that
// send_batch retries.
std::expected<Encoded, std::string> encode_body(const base::Value& body) {
  std::string text = base::to_json(body);
  if (text.size() > MAX_BATCH_TEXT_BYTES) return Encoded{{}, true};
  auto gzip = base::gzip_bytes(text);
  if (!gzip) return std::unexpected(std::move(gzip.error()));
  if (gzip->size() > MAX_BATCH_GZIP_BYTES) return Encoded{{}, true};
  return Encoded{std::move(*gzip), false};
}

std::vector<Batch>& front_queue(Delivery& delivery, std::string_view stream) {
  // The queue is looked up without an end check, relying on the precondition that `stream` has a
  // pending queue.
  return delivery.pending.find(stream)->second;
}

void drop_front(Delivery& delivery, std::string_view stream) {
  auto queue = delivery.pending.find(stream);
  queue->second.erase(queue->second.begin());
  // Removing the key when the queue empties keeps pending free of empty queues.
  if (queue->second.empty()) delivery.pending.erase(queue);
}

// Finds the stream's checkpoint map, creating an empty one under `key` when absent.
Checkpoints& inner(std::map<std::string, Checkpoints, std::less<>>& outer, std::string_view key) {
  auto found = outer.find(key);
  if (found == outer.end()) found = outer.emplace(std::string(key), Checkpoints{}).first;
  return found->second;
}

}  // namespace

runtime::Task<UploadAnswer> send_batch(runtime::Runtime& runtime,
                                       const account::ApiSession& session, const Batch& batch,
                                       const SiteCallOptions& options) {
  const base::Value& body = batch.body;
  // The lambda holds `body` by reference, so the caller's batch must outlive the task.
  auto encode = [&body] { return encode_body(body); };
  auto encoded = co_await runtime.blocking(encode);
  if (!encoded) co_return UploadAnswer{AnswerKind::Retry, {}};
  if (encoded->too_large) co_return UploadAnswer{AnswerKind::TooLarge, {}};

  auto request = account::site_request(session, "POST", SIGHTINGS_PATH);
  if (!request) co_return UploadAnswer{AnswerKind::Retry, {}};
  request->headers.push_back({"Content-Type", "application/json"});
  request->headers.push_back({"Content-Encoding", "gzip"});
  request->timeout = options.upload_timeout;
  request->body = std::move(encoded->gzip);
  const net::HttpClient& client = *session.client;
  const net::Request& sent = *request;
  // Both the client and the request live across the await by reference: the request sits in this
  // coroutine frame and the client belongs to the session.
  auto post = [&client, &sent] { return client.send_capped(sent, COLLECTOR_ANSWER_CAP); };
  auto response = co_await runtime.blocking(post);
  // A send failure, a timeout or an answer above COLLECTOR_ANSWER_CAP all arrive here and are
  // retried.
  if (!response) co_return UploadAnswer{AnswerKind::Retry, {}};
  co_return classify_upload_answer(response->status, response->body, batch);
}

std::size_t settle_front_batch(SightingsLedger& ledger, Delivery& delivery, std::string_view stream,
                               bool discovery, std::span<const std::uint64_t> rejected,
                               bool reject_all, std::uint64_t now) {
  // The batch is moved out before drop_front, which may erase the whole queue entry it lived in.
  Batch batch = std::move(front_queue(delivery, stream).front());
  drop_front(delivery, stream);
  const std::size_t n = batch.checkpoints.size();
  // Starts every flag at reject_all and then marks listed positions; positions at or past n are
  // ignored. Example: n = 4 and rejected {2} give false, false, true, false.
  std::vector<bool> refused(n, reject_all);
  for (std::uint64_t position : rejected) {
    if (position < n) refused[static_cast<std::size_t>(position)] = true;
  }
  (discovery ? delivery.last_discovery : delivery.last_regular) = std::string(stream);

  // A batch from a damaged ledger may lack facts or client: null stands in for them.
  static const base::Value NONE;
  const base::List* facts = batch.body.get_list("facts");
  const base::Value* client = batch.body.get("client");
  // The stream's sent map is created only on the first accepted record, so a wholly rejected batch
  // adds no empty entry to ledger.sent.
  Checkpoints* sent = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    auto& [key, checkpoint] = batch.checkpoints[i];
    // A refused record stores the fingerprint of its fact, the batch client and the app version
    // under its key, replacing any earlier one. Its checkpoint does not go into sent.
    if (refused[i]) {
      const base::Value& fact = facts != nullptr && i < facts->size() ? (*facts)[i] : NONE;
      inner(delivery.rejected, stream)
          .insert_or_assign(key, sync_fingerprint(fact, client != nullptr ? *client : NONE,
                                                  account::SITE_APP_VERSION));
      continue;
    }
    if (sent == nullptr) sent = &inner(ledger.sent, stream);
    // An accepted record clears an earlier rejection of the same key.
    if (auto found = delivery.rejected.find(stream); found != delivery.rejected.end()) {
      found->second.erase(key);
    }
    sent->insert_or_assign(std::move(key), std::move(checkpoint));
    delivery.last_accepted = now;
  }
  // The count includes rejected records as well as accepted ones.
  return n;
}

void split_front_batch(Delivery& delivery, std::string_view stream, std::uint64_t now) {
  std::vector<Batch>& queue = front_queue(delivery, stream);
  // split_batch answers both halves before the queue changes. The second replaces the front, then
  // the first is inserted ahead of it.
  auto [first, second] = split_batch(queue.front(), now);
  queue.front() = std::move(second);
  queue.insert(queue.begin(), std::move(first));
}

void expire_front_batch(SightingsLedger& ledger, Delivery& delivery, std::string_view stream) {
  Batch batch = std::move(front_queue(delivery, stream).front());
  drop_front(delivery, stream);
  // The sent map is fetched or created even for a batch with no checkpoints.
  Checkpoints& sent = inner(ledger.sent, stream);
  for (auto& [key, checkpoint] : batch.checkpoints) {
    sent.insert_or_assign(std::move(key), std::move(checkpoint));
  }
}

std::uint64_t next_midnight_utc(std::uint64_t now) {
  // Example: now = 90000 gives 90000 / 86400 = 1, so the answer is 172800. now = 86400, exactly
  // midnight, also gives 172800, so the answer is always later than now.
  return now / 86'400 * 86'400 + 86'400;
}

}  // namespace quorvane::sightings
