#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "ai/ai_error.h"
#include "ai/ai_state.h"
#include "ai/providers.h"
#include "base/value.h"
#include "runtime/runtime.h"

namespace quorvane::ai {

struct StreamCall {
  AiProvider provider;
  std::string request_id;
  base::Value body;                       // the page's request, shaped for `provider`
  std::function<void(base::Value)> send;  // the calling page's channel
};

// One answer, from registration to unregistration: registers the request id in `requests`
// (replacing an older entry of that id), shapes the body and address for the provider, adds the
// credential, relays the streamed answer, and removes its own entry again (never a newer one that
// took the id). Credentials go only where net::may_send_credentials allows.
runtime::Task<std::expected<void, AiError>> stream_answer(runtime::Runtime& runtime,
                                                          std::shared_ptr<AuthState> auth,
                                                          std::shared_ptr<AiRequests> requests,
                                                          StreamCall call);

}  // namespace quorvane::ai
