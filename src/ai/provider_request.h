#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ai/ai_error.h"
#include "ai/ai_state.h"
#include "ai/providers.h"
#include "base/value.h"
#include "net/http_client.h"
#include "runtime/runtime.h"

namespace quorvane::ai {

// What a provider request is sent with: the ChatGPT link's token, or the stored key. A link or key
// that is not visible ASCII counts as absent. Failure: the sentence that tells the player what to
// set up ("Connect ChatGPT to start asking.", "Add your key in Quorvane to start asking.", or the
// plan-sharing one).
std::expected<std::string, std::string> provider_credential(const AuthState& auth,
                                                            AiProvider provider);

// Bearer authorisation for chatgpt, openai and openrouter; "x-api-key" and "anthropic-version"
// for anthropic; "x-goog-api-key" for gemini.
void add_provider_auth_headers(net::Request& request, AiProvider provider,
                               std::string_view credential);

// GET `url` with the credential, within the call time limit. No answer (or no permission to send
// the credential there): a "network" error. A status outside 2xx, a redirect included: the
// classified error. A 2xx body that is not JSON or is larger than the answer cap: kind "other",
// "<name> sent something unexpected. Try again.". Lines on standard error never hold the
// credential (its hint stands in) nor raw control characters.
runtime::Task<std::expected<base::Value, AiError>> provider_get_json(runtime::Runtime& runtime,
                                                                     const AuthState& auth,
                                                                     std::string url,
                                                                     AiProvider provider,
                                                                     std::string credential);

}  // namespace quorvane::ai
