#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ai/providers.h"

namespace quorvane::ai {

// Where each provider's API is reached, without a trailing "/": ChatGPT through the maker site,
// the others at their vendors' HTTPS APIs. Tests and the harness point them at local fakes.
class ProviderBases {
 public:
  // ChatGPT: chatgpt_site_url(); the vendors' public HTTPS bases for the others.
  static ProviderBases built_in();

  const std::string& of(AiProvider provider) const;
  void set(AiProvider provider, std::string base);

 private:
  std::array<std::string, ALL_PROVIDERS.size()> bases_{};
};

// The model list: chatgpt "/api/app/chatgpt/models", openai and openrouter "/models", anthropic
// "/models?limit=1000", gemini "/models?pageSize=1000", each on the provider's base.
std::string provider_check_url(const ProviderBases& bases, AiProvider provider);

}  // namespace quorvane::ai
