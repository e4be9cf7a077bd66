#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>

#include "net/http_client.h"
#include "runtime/runtime.h"

namespace quorvane::ai {

// The whole of one short call to the maker site or a provider (token exchange, disconnect, link
// refresh, key check, model list). Past it the call counts as "no answer arrived", so nothing that
// holds the sign-in lock around a call can hold it for ever. Answer streams have no such limit.
inline constexpr std::chrono::milliseconds CALL_TIME_LIMIT{30000};

// What is kept of an answer body: a provider's error explanation is short, a model list can be
// long. More than that is not read; the answer says so in `over_limit`.
inline constexpr std::size_t MAX_ERROR_BODY_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MAX_ANSWER_BODY_BYTES = std::size_t{16} << 20;

struct CappedAnswer {
  net::Response response;  // body cut at the limit for its status
  bool over_limit = false;
};

// Sends `request` on the runtime's blocking pool and reads the body up to MAX_ANSWER_BODY_BYTES
// for a 2xx status, MAX_ERROR_BODY_BYTES for any other (a 3xx included: redirects are never
// followed). The time limit runs on the runtime's clock; when it passes, or when the awaiting task
// is cancelled, the transfer is stopped (within the client's polling interval) and the answer is a
// Timeout or Cancelled error. A request that carries a credential goes out only where
// net::may_send_credentials allows: otherwise a Refused error and nothing is sent.
runtime::Task<std::expected<CappedAnswer, net::Error>> send_with_limit(
    runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client, net::Request request,
    bool carries_credential, std::chrono::milliseconds limit = CALL_TIME_LIMIT);

}  // namespace quorvane::ai
