#pragma once

#include "ai/ai_state.h"
#include "runtime/runtime.h"

namespace quorvane::ai {

// After ChatGPT refused a request: asks the maker site about the link's token (within the call
// time limit) and brings the link file in line under the sign-in lock. A 401 removes the link; a
// readable account whose email, name or sharing changed rewrites it with the same token and a new
// saved_at. No link, no answer, an unreadable body or any other status change nothing; so does a
// failed write.
runtime::Task<void> refresh_chatgpt_link(runtime::Runtime& runtime, AuthState& auth);

}  // namespace quorvane::ai
