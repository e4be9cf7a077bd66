#pragma once

#include <expected>
#include <string>

#include "ai/ai_error.h"
#include "ai/providers.h"
#include "base/value.h"

namespace quorvane::ai {

// Where a page's answer request goes and what is sent: the page's JSON object with the members
// the provider needs set ("stream", "store") and the ones it must not get removed.
struct StreamTarget {
  std::string url;
  std::string body;  // compact JSON
  bool anthropic_fallbacks = false;  // the body asks for server-side fall-back models
};

// `base` is the provider's API base (the maker site for chatgpt). A body that is not an object is
// "invalid"; for gemini the "model" member is taken out into the address, every leading "models/"
// dropped, and must then be 1 to 120 bytes of ASCII letters, digits, "-", "." and "_".
std::expected<StreamTarget, AiError> stream_target(AiProvider provider, base::Value body,
                                                   const std::string& base);

}  // namespace quorvane::ai
