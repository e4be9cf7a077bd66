#include "ai/providers.h"

namespace quorvane::ai {
namespace {

struct ProviderNames {
  AiProvider provider;
  std::string_view id;
  std::string_view display_name;
};

constexpr std::array<ProviderNames, 5> PROVIDER_NAMES = {{
    {AiProvider::ChatGpt, "chatgpt", "ChatGPT"},
    {AiProvider::OpenAi, "openai", "OpenAI"},
    {AiProvider::Anthropic, "anthropic", "Claude"},
    {AiProvider::Gemini, "gemini", "Gemini"},
    {AiProvider::OpenRouter, "openrouter", "OpenRouter"},
}};

const ProviderNames& names_of(AiProvider provider) {
  for (const auto& names : PROVIDER_NAMES) {
    if (names.provider == provider) return names;
  }
  // Every enumerator has a row; this is only reached through a cast of an invalid number.
  return PROVIDER_NAMES.front();
}

}  // namespace

std::expected<AiProvider, std::string> parse_provider_id(std::string_view id) {
  for (const auto& names : PROVIDER_NAMES) {
    if (names.id == id) return names.provider;
  }
  return std::unexpected(std::string("Quorvane doesn't know that AI."));
}

std::string_view provider_id(AiProvider provider) {
  return names_of(provider).id;
}

std::string_view display_name(AiProvider provider) {
  return names_of(provider).display_name;
}

}  // namespace quorvane::ai
