/*
 * Checks that this test build links the assistant switch off, so both refusal paths carry the same
 * sentence. It also checks that each provider's id parses back to that provider and maps to its
 * display name. Display names, wrong case, padding, empty text and a trailing newline are all
 * rejected with one fixed error.
 */
#include "ai/switch.h"

#include <gtest/gtest.h>

#include "ai/providers.h"

namespace quorvane::ai {
namespace {

TEST(AssistantSwitch, IsOffInThisBuild) {
  auto result = ensure_assistant_enabled();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Quorvane can't do that yet.");
  EXPECT_EQ(ai_unavailable(), ai_error("unavailable", "Quorvane can't do that yet."));
}

TEST(Providers, IdsAreExactAndRoundTrip) {
  const std::vector<std::pair<AiProvider, std::string_view>> names = {
      {AiProvider::ChatGpt, "ChatGPT"},
      {AiProvider::OpenAi, "OpenAI"},
      {AiProvider::Anthropic, "Claude"},
      {AiProvider::Gemini, "Gemini"},
      {AiProvider::OpenRouter, "OpenRouter"}};
  for (const auto& [provider, name] : names) {
    EXPECT_EQ(parse_provider_id(provider_id(provider)), provider);
    EXPECT_EQ(display_name(provider), name);
  }
  // The first entry is a display name from the table above; being refused shows that display names
  // are never accepted as ids.
  for (std::string_view unknown : {"OpenAI", "claude", " openai", "", "openai\n"}) {
    auto parsed = parse_provider_id(unknown);
    ASSERT_FALSE(parsed.has_value()) << unknown;
    EXPECT_EQ(parsed.error(), "Quorvane doesn't know that AI.");
  }
}

}  // namespace
}  // namespace quorvane::ai
