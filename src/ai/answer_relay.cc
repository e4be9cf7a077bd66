/*
 * Streams a provider's answer on the blocking pool and sorts out how it ended. relay_answer builds
 * a Transfer inside the blocking job and hands it to run_transfer. run_transfer drives the
 * client's streamed send: a good body goes through the SSE splitter into deliver, which parses
 * each block and passes it to `send` unless stopped; a failed body is gathered up to
 * MAX_ERROR_BODY_BYTES. outcome_error then turns the recorded head, result and size flags into a
 * cancelled, network or classified HTTP error.
 */
#include "ai/answer_relay.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "ai/sse_block.h"
#include "ai/sse_splitter.h"

namespace quorvane::ai {
namespace {

const char* const CUT_OFF = "The answer was cut off. Ask again.";

// What the transfer on the blocking pool gathers for the task that waits for it.
struct Transfer {
  std::shared_ptr<const net::HttpClient> client;
  net::Request request;
  std::shared_ptr<StreamStop> stop;
  std::function<void(base::Value)> send;

  // Set by on_head; it stays empty when the transfer failed before any headers arrived.
  std::optional<net::Response> head;
  // Gathered only when the status is not a success, for classify_http_error.
  std::string error_body;
  bool error_body_too_large = false;
  SseSplitter splitter;
  bool event_too_large = false;
  // Filled once, after send_streamed_with_head returns; relay_answer and outcome_error read it
  // only after that.
  std::optional<std::expected<net::Response, net::Error>> result;
};

void deliver(Transfer& t, std::string_view block) {
  auto message = parse_sse_block(block);
  if (!message) return;
  // The stop check and the hand-over happen together inside StreamStop, so nothing reaches `send`
  // once the stop is seen.
  t.stop->deliver_unless_stopped([&] { t.send(std::move(*message)); });
}

void run_transfer(Transfer& t) {
  auto on_head = [&t](const net::Response& head) {
    t.head = head;
    // Returning false once stopped ends the transfer before any body is read.
    return !t.stop->stopped();
  };
  auto on_chunk = [&t](std::string_view chunk) {
    if (!t.head->success()) {
      // The cap is checked before appending, so an oversized body is dropped rather than kept cut
      // short; with 1 MiB as the cap, 1,048,000 bytes gathered plus a 1,000-byte chunk sets the
      // flag and ends the read.
      if (t.error_body.size() + chunk.size() > MAX_ERROR_BODY_BYTES) {
        t.error_body_too_large = true;
        return false;
      }
      t.error_body.append(chunk);
      return true;
    }
    // A false from the splitter means one unfinished event outgrew its limit; the read ends and
    // the answer counts as cut off.
    if (!t.splitter.append(chunk, [&t](std::string_view block) { deliver(t, block); })) {
      t.event_too_large = true;
      return false;
    }
    return !t.stop->stopped();
  };
  t.result = t.client->send_streamed_with_head(t.request, std::numeric_limits<std::size_t>::max(),
                                               on_head, on_chunk, t.stop->flag());
  // After a clean end with a good status, whatever the splitter still holds (an event without its
  // closing blank line) is delivered as a last event.
  if (*t.result && t.head && t.head->success()) deliver(t, t.splitter.rest());
}

AiError cancelled() {
  return ai_error("cancelled", "Stopped.");
}

AiError outcome_error(Transfer& t, AiProvider provider) {
  const auto& result = *t.result;
  // The size flags mark reads this code ended itself, so a Cancelled error after one of them is
  // not reported as the player's stop.
  const bool ended_by_us = t.error_body_too_large || t.event_too_large;
  if (!result && result.error().kind == net::ErrorKind::Cancelled && !ended_by_us) {
    return cancelled();
  }
  if (!t.head) {
    // An error message is only available when the result failed; a result with no error and no
    // headers becomes "no answer".
    return network_error(provider, result ? "no answer" : result.error().message);
  }
  if (!t.head->success()) {
    // The body is passed on only when the transfer completed and was not over the cap; otherwise
    // classification sees an empty body.
    const bool readable = result.has_value() && !t.error_body_too_large;
    return classify_http_error(provider, static_cast<std::uint16_t>(t.head->status),
                               request_id_header(t.head->headers),
                               readable ? std::string_view(t.error_body) : std::string_view());
  }
  if (t.event_too_large) {
    std::fprintf(stderr, "stream: an event grew beyond %zu bytes without ending\n",
                 MAX_UNFINISHED_EVENT_BYTES);
    return ai_error("network", CUT_OFF);
  }
  // What is left is a good status whose stream broke with a client error before it finished.
  std::fprintf(stderr, "stream: %s\n", result.error().message.c_str());
  return ai_error("network", CUT_OFF);
}

}  // namespace

// Not a coroutine itself: everything the transfer needs travels in the job's captures.
runtime::Task<std::expected<void, AiError>> relay_answer(
    runtime::Runtime& runtime, std::shared_ptr<const net::HttpClient> client,
    net::Request request, AiProvider provider, std::shared_ptr<StreamStop> stop,
    std::function<void(base::Value)> send, std::shared_ptr<void> hold) {
  // The client looks at the stop flag between reads and at least every 100 ms while the provider
  // is silent, so a stopped transfer ends well within 200 ms.
  return runtime.blocking(
      [client = std::move(client), request = std::move(request), provider, stop = std::move(stop),
       send = std::move(send), hold = std::move(hold)]() mutable -> std::expected<void, AiError> {
        // Checking before the transfer means a stop that comes before the job runs sends no
        // request at all.
        if (stop->stopped()) return std::unexpected(cancelled());
        Transfer t;
        t.client = std::move(client);
        t.request = std::move(request);
        t.stop = std::move(stop);
        t.send = std::move(send);
        run_transfer(t);
        // These are the same cases outcome_error handles: a failed result, no headers, a bad
        // status or an oversized event.
        const bool failed = !*t.result || !t.head || !t.head->success() || t.event_too_large;
        if (!failed) return {};
        return std::unexpected(outcome_error(t, provider));
      });
}

}  // namespace quorvane::ai
