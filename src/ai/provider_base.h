#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/providers.h"

namespace quorvane::ai {

// Where each provider's API is reached. ChatGPT goes through the maker site (chatgpt_site_url);
// the four others have built-in HTTPS bases, each of which a test run may replace
// (`quorvane-harness-ai --ai-base openai=http://127.0.0.1:PORT/v1`).
class ProviderBases {
 public:
  // `url` has passed net::check_override_url; trailing "/" are dropped.
  void replace(AiProvider provider, std::string url);
  // The base without a trailing "/": openai "…/v1", anthropic "…/v1", gemini "…/v1beta",
  // openrouter "…/api/v1", chatgpt the maker site.
  std::string base(AiProvider provider) const;

 private:
  std::array<std::optional<std::string>, ALL_PROVIDERS.size()> replaced_{};
};

// "ID=URL": a provider id other than chatgpt (whose base is ZELVIK_SITE_URL's) and an address
// net::check_override_url accepts. The error names what is wrong.
std::expected<std::pair<AiProvider, std::string>, std::string> parse_base_override(
    std::string_view arg);

}  // namespace quorvane::ai
