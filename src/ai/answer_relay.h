#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "ai/ai_error.h"
#include "ai/providers.h"
#include "ai/stream_stop.h"
#include "base/value.h"
#include "net/http_client.h"
#include "runtime/runtime.h"

namespace quorvane::ai {

// A failed answer's body is read up to this size; a larger one is taken for "not JSON".
inline constexpr std::size_t MAX_ERROR_BODY_BYTES = std::size_t{1} << 20;

// Sends `request` and hands each event of the provider's streamed answer to `send`, in order, as
// soon as its closing blank line arrives. The transfer runs on the blocking pool and looks at
// `stop` between reads and at least every 100 ms, so a stop ends it ("cancelled", "Stopped.")
// within that time, before the headers or between chunks. After `stop` nothing more is handed to
// `send`. A failed answer is classified from its status,
// request id and body; a break-off after a good status is "network", "The answer was cut off. Ask
// again.", with a "stream: " line on standard error. No time limit applies beyond the client's
// connect time-out. `hold` is kept until the transfer has ended.
runtime::Task<std::expected<void, AiError>> relay_answer(
    runtime::Runtime& runtime, std::shared_ptr<const net::HttpClient> client,
    net::Request request, AiProvider provider, std::shared_ptr<StreamStop> stop,
    std::function<void(base::Value)> send, std::shared_ptr<void> hold = nullptr);

}  // namespace quorvane::ai
