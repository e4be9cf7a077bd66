#include "ai/model_list.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace quorvane::ai {
namespace {

TEST(ReadModels, EachProvidersFormKeepsOnlyUsableModels) {
  struct Case {
    AiProvider provider;
    std::string_view answer;
    std::vector<ModelInfo> models;
  };
  const Case cases[] = {
      {AiProvider::Gemini,
       R"({"models":[
          {"name":"models/gemini-9-tts","supportedGenerationMethods":["generateContent"]},
          {"name":"models/models/gemini-9-pro","displayName":"Pro","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-9-flash","supportedGenerationMethods":["embedContent"]},
          {"name":"models/gemma-9","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-9-lite","displayName":7,"supportedGenerationMethods":["generateContent"]}]})",
       {{"gemini-9-pro", "Pro"}, {"gemini-9-lite", "gemini-9-lite"}}},
      {AiProvider::OpenAi,
       R"({"data":[{"id":"gpt-6-b"},{"id":"gpt-6-audio"},{"id":"o9"},{"id":"gpt-6-b"},{"id":"gpt-6-a"},7]})",
       {{"gpt-6-a", "gpt-6-a"}, {"gpt-6-b", "gpt-6-b"}}},
      {AiProvider::ChatGpt,
       R"({"models":[{"slug":"a","visibility":"hidden"},{"slug":"b","display_name":"B"},
          {"slug":"c","visibility":"list"},{"slug":"d","visibility":3},{"display_name":"no slug"}]})",
       {{"b", "B"}, {"c", "c"}, {"d", "d"}}},
      // The maker site may answer in the OpenAI form too.
      {AiProvider::ChatGpt, R"({"data":[{"id":"gpt-6"}]})", {{"gpt-6", "gpt-6"}}},
      {AiProvider::OpenAi, R"({"models":"not a list","data":[{"id":"gpt-6"}]})", {}},
      {AiProvider::Anthropic,
       R"({"data":[{"id":"x","capabilities":{"effort":{"low":{"supported":false}}}},
          {"id":"y","display_name":"Y"},{"id":"z","capabilities":{"effort":{"low":{"supported":"no"}}}},
          {"display_name":"no id"}]})",
       {{"y", "Y"}, {"z", "z"}}},
      {AiProvider::OpenRouter,
       R"({"data":[{"id":"~a/b","name":"AB","supported_parameters":["tools"]},
          {"id":"openrouter/auto","supported_parameters":["tools"]},
          {"id":"vendor/model","supported_parameters":["tools"]},
          {"id":"~c/d","supported_parameters":["temperature"]},
          {"id":"openrouter/free"}]})",
       {{"~a/b", "AB"}, {"openrouter/auto", "openrouter/auto"}}},
      {AiProvider::Anthropic, R"([{"id":"x"}])", {}},
      {AiProvider::Gemini, R"({"models":{}})", {}},
  };
  for (const auto& c : cases) {
    auto answer = base::parse_json(c.answer);
    ASSERT_TRUE(answer.has_value()) << c.answer;
    EXPECT_EQ(read_models(c.provider, *answer), c.models) << c.answer;
  }
}

TEST(ReadModels, TheReplyListsSlugThenName) {
  EXPECT_EQ(base::to_json(models_to_value({{"gpt-6", "GPT 6"}})),
            R"([{"slug":"gpt-6","name":"GPT 6"}])");
}

}  // namespace
}  // namespace quorvane::ai
