/*
 * Builds the probe or full body for one source, gzips it and POSTs it to the collection path with
 * the session's request settings, then turns the answer into an UploadResult. An encoding failure
 * is Refused, while request-building and transport errors are Retry; otherwise read_answer maps
 * the status, and only a 200 body is read for its upload and trophies fields.
 */
#include "collection/collection_upload.h"

#include <expected>
#include <string>
#include <utility>

#include "base/gzip.h"
#include "base/json.h"
#include "collection/collection_document.h"
#include "collection/collection_log.h"
#include "net/http_client.h"

namespace quorvane::collection {
namespace {

using sightings::DeliveryOutcome;
using Kind = UploadResult::Kind;

// Compared exactly, so "Update_Required" maps to Off.
constexpr std::string_view UPDATE_REQUIRED = "update_required";

UploadResult failed(DeliveryOutcome reason) {
  return UploadResult{Kind::Failed, false, reason};
}

// The site's plain JSON answer; a key given twice keeps its last value.
std::expected<base::Value, std::string> answer_json(std::string_view body) {
  // With last-wins, {"trophies":-1,"trophies":3} reads as a count of 3.
  return base::parse_json(body, {.duplicate_keys_last_wins = true});
}

// A 200 answer: the probe's `upload`, then the count of trophies the site took. Only a JSON
// integer counts as a count; 2.0 is a float and so no count at all.
UploadResult read_ok_answer(std::string_view body, bool probe) {
  // For a probe, upload must be a bool: true asks for the full document and any count is ignored,
  // while false falls through to the count. A full upload never looks at upload.
  auto answer = answer_json(body);
  if (!answer || !answer->is_map()) return failed(DeliveryOutcome::Retry);
  if (probe) {
    const base::Value* upload = answer->get("upload");
    if (!upload || !upload->is_bool()) return failed(DeliveryOutcome::Retry);
    if (upload->as_bool()) return UploadResult{Kind::SendFull, false, DeliveryOutcome::Normal};
  }
  const base::Value* trophies = answer->get("trophies");
  // Only an unsigned JSON integer gives a count, so -1, 2.0 and "3" all end in Retry; a count of 0
  // is Accepted with counted false.
  const auto count = trophies ? trophies->unsigned_integer() : std::nullopt;
  if (!count) return failed(DeliveryOutcome::Retry);
  return UploadResult{Kind::Accepted, *count != 0, DeliveryOutcome::Normal};
}

// `error.code` of a 403 answer, empty when the body does not carry one as text.
std::string forbidden_code(std::string_view body) {
  auto answer = answer_json(body);
  if (!answer) return {};
  const base::Value* error = answer->get("error");
  // A code that is not text, e.g. 5, or a missing error object yields an empty string, which logs
  // as "collection: 403 " and maps to Off.
  const base::String* code = error ? error->get_string("code") : nullptr;
  return code ? std::string(*code) : std::string();
}

UploadResult read_answer(const net::Response& answer, const sightings::CollectionSource& source,
                         bool probe) {
  switch (answer.status) {
    case 200:
      return read_ok_answer(answer.body, probe);
    case 400:
    case 413:
      collection_log("collection " + std::to_string(source.trophies.size()) +
                     " trophies: " + std::to_string(answer.status));
      return UploadResult{Kind::Refused, false, DeliveryOutcome::Normal};
    case 401:
      return failed(DeliveryOutcome::SignedOut);
    case 403: {
      const std::string code = forbidden_code(answer.body);
      // The code comes from the site's body, so it is passed through shown before being logged.
      collection_log("collection: 403 " + shown(code));
      return failed(code == UPDATE_REQUIRED ? DeliveryOutcome::UpdateRequired
                                            : DeliveryOutcome::Off);
    }
    case 429:
      return failed(DeliveryOutcome::Paused);
    default:
      collection_log("collection: " + std::to_string(answer.status));
      return failed(DeliveryOutcome::Retry);
  }
}

}  // namespace

runtime::Task<UploadResult> upload_collection(runtime::Runtime& runtime,
                                              const account::ApiSession& session,
                                              const sightings::CollectionSource& source,
                                              std::string_view digest, bool probe,
                                              const sightings::SiteCallOptions& options) {
  // A body that fails to gzip is Refused rather than Failed, so the step records it and moves on
  // instead of backing off.
  auto body =
      base::gzip_bytes(probe ? probe_body(source.install, digest) : full_body(source, digest));
  if (!body) co_return UploadResult{Kind::Refused, false, DeliveryOutcome::Normal};

  auto request = account::site_request(session, "POST", COLLECTION_PATH);
  // When the request cannot be built for the session, the step gets Retry plus a logged reason;
  // nothing is sent.
  if (!request) {
    collection_log("collection: " + shown(request.error()));
    co_return failed(DeliveryOutcome::Retry);
  }
  request->timeout = options.collection_timeout;
  request->headers.push_back({"Content-Type", "application/json"});
  request->headers.push_back({"Content-Encoding", "gzip"});
  request->body = std::move(*body);

  // send captures these by reference; as coroutine locals they live in the frame across the
  // co_await, and the shared_ptr copy keeps the client alive while the blocking pool runs the
  // call.
  const net::Request& sent = *request;
  const std::shared_ptr<net::HttpClient> client = session.client;
  auto send = [&sent, &client] {
    return client->send_capped(sent, sightings::COLLECTOR_ANSWER_CAP);
  };
  auto answer = co_await runtime.blocking(send);
  // Timeouts, dropped connections and answers above COLLECTOR_ANSWER_CAP all arrive here as errors
  // and become Retry.
  if (!answer) {
    collection_log("collection: " + shown(answer.error().message));
    co_return failed(DeliveryOutcome::Retry);
  }
  co_return read_answer(*answer, source, probe);
}

}  // namespace quorvane::collection
