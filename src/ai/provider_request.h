#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ai/ai_error.h"
#include "ai/ai_state.h"
#include "ai/provider_base.h"
#include "ai/provider_credential.h"
#include "ai/providers.h"
#include "base/value.h"
#include "net/http_client.h"
#include "runtime/runtime.h"

namespace quorvane::ai {

// The model list: chatgpt "/api/app/chatgpt/models", openai and openrouter "/models", anthropic
// "/models?limit=1000", gemini "/models?pageSize=1000", each on the provider's base.
std::string provider_check_url(const ProviderBases& bases, AiProvider provider);

// GET `url` with the credential, within the call time limit. No answer (or no permission to send
// the credential there): a "network" error. A status outside 2xx, a redirect included: the
// classified error. A 2xx body that is not JSON or is larger than the answer cap: kind "other",
// "<name> sent something unexpected. Try again.". Lines on standard error never hold the
// credential (its hint stands in) nor raw control characters.
runtime::Task<std::expected<base::Value, AiError>> provider_get_json(runtime::Runtime& runtime,
                                                                     const AuthState& auth,
                                                                     std::string url,
                                                                     AiProvider provider,
                                                                     ProviderCredential credential);

}  // namespace quorvane::ai
