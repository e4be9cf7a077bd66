/*
 * Runs one HTTP call on the blocking pool under a time limit by racing two branches in an asio
 * parallel group: the transfer and a timer. The branches share a Stop record. The timer sets its
 * abort flag when it ends, and the client polls that flag, because the blocking transfer cannot be
 * interrupted any other way. Once either branch finishes, the group cancels the other and waits
 * for both, and the timed_out flag then decides whether a failed transfer becomes a Timeout error.
 */
#include "ai/timed_request.h"

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <atomic>
#include <system_error>

#include "net/url.h"

namespace quorvane::ai {
namespace {

// abort is the flag handed to the client; timed_out is set only when the sleep ran its full
// length, which tells a timeout apart from cancellation by the caller.
struct Stop {
  std::atomic<bool> abort{false};
  std::atomic<bool> timed_out{false};
};

// Ends the transfer when the time is up, and also when this branch is cancelled because the
// caller was: either way the blocking transfer must not outlive the wait for it by more than the
// client's polling interval.
runtime::Task<void> expire(runtime::Clock& clock, std::chrono::milliseconds limit,
                           std::shared_ptr<Stop> stop) {
  try {
    co_await clock.sleep_for(limit);
    stop->timed_out.store(true);
  } catch (const std::system_error&) {
  }
  // This runs on both paths: after a full sleep, and after the sleep throws because the group
  // cancelled this branch once the transfer had finished or the caller cancelled.
  stop->abort.store(true);
}

runtime::Task<std::expected<CappedAnswer, net::Error>> transfer(
    runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client, net::Request request,
    std::shared_ptr<Stop> stop) {
  // Capturing by reference is sound here because the coroutine frame that owns client, request and
  // stop stays suspended until the job returns.
  co_return co_await runtime.blocking([&]() -> std::expected<CappedAnswer, net::Error> {
    CappedAnswer answer;
    std::size_t cap = MAX_ERROR_BODY_BYTES;
    auto on_head = [&](const net::Response& head) {
      answer.response.status = head.status;
      answer.response.headers = head.headers;
      // The cap is chosen once the head arrives: for example, a 200 may keep up to 16 MiB, while a
      // 404 keeps at most 1 MiB of explanation.
      cap = head.success() ? MAX_ANSWER_BODY_BYTES : MAX_ERROR_BODY_BYTES;
      return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
      std::string& body = answer.response.body;
      // A chunk that would cross the cap is dropped whole, so the body never exceeds it. Returning
      // false stops the transfer, and the client reports that stop as an error.
      if (body.size() + chunk.size() > cap) {
        answer.over_limit = true;
        return false;
      }
      body.append(chunk);
      return true;
    };
    // The client's own cap is never the one that stops a transfer: over the limit the read ends
    // here, with what came so far.
    auto sent = client->send_streamed_with_head(request, MAX_ANSWER_BODY_BYTES + 1, on_head,
                                                on_chunk, &stop->abort);
    if (!sent) {
      // The stop came from on_chunk and not from the timer or the caller, so the truncated answer
      // is still a result.
      if (answer.over_limit && sent.error().kind == net::ErrorKind::Cancelled) return answer;
      if (sent.error().kind == net::ErrorKind::TooLarge) {
        answer.over_limit = true;
        return answer;
      }
      return std::unexpected(sent.error());
    }
    // On success the status and headers come from the client's final response, while the body is
    // the one gathered chunk by chunk.
    std::string body = std::move(answer.response.body);
    answer.response = std::move(*sent);
    answer.response.body = std::move(body);
    return answer;
  });
}

}  // namespace

runtime::Task<std::expected<CappedAnswer, net::Error>> send_with_limit(
    runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client, net::Request request,
    bool carries_credential, std::chrono::milliseconds limit) {
  // This is checked before anything is spawned, so a refused request never touches the network.
  if (carries_credential && !net::may_send_credentials(request.url)) {
    co_return std::unexpected(net::Error{net::ErrorKind::Refused,
                                         "a credential may not go to " + net::url_origin(request.url)});
  }
  namespace ex = asio::experimental;
  auto stop = std::make_shared<Stop>();
  auto executor = co_await asio::this_coro::executor;
  // The values are the completion order, the transfer's exception, its result and the timer's
  // exception. The timer's exception is ignored because expire catches the only error it expects.
  auto [order, transfer_error, answer, expire_error] =
      co_await ex::make_parallel_group(
          asio::co_spawn(executor, transfer(runtime, std::move(client), std::move(request), stop),
                         ex::deferred),
          asio::co_spawn(executor, expire(runtime.clock(), limit, stop), ex::deferred))
          .async_wait(ex::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)expire_error;
  // An exception thrown inside the transfer branch, such as one from the blocking pool, reaches
  // the awaiting caller unchanged.
  if (transfer_error) std::rethrow_exception(transfer_error);
  // A successful answer wins even when the timer also fired. Only a failed transfer after a full
  // sleep is reported as a timeout.
  if (!answer && stop->timed_out.load()) {
    co_return std::unexpected(net::Error{net::ErrorKind::Timeout, "no answer within 30 s"});
  }
  co_return answer;
}

}  // namespace quorvane::ai
