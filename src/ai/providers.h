#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::ai {

// The five AI providers the assistant can answer through, in the order the pages list them.
enum class AiProvider { ChatGpt, OpenAi, Anthropic, Gemini, OpenRouter };

inline constexpr std::array<AiProvider, 5> ALL_PROVIDERS = {
    AiProvider::ChatGpt, AiProvider::OpenAi, AiProvider::Anthropic, AiProvider::Gemini,
    AiProvider::OpenRouter};

// Ids are exact and case-sensitive: "OpenAI" is not a provider.
std::expected<AiProvider, std::string> parse_provider_id(std::string_view id);

// The stable id used in files, settings and commands ("openai").
std::string_view provider_id(AiProvider provider);

// The name used in messages to the player ("Claude" for anthropic).
std::string_view display_name(AiProvider provider);

}  // namespace quorvane::ai
