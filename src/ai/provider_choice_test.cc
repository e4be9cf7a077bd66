#include "ai/provider_choice.h"

#include <gtest/gtest.h>

#include "ai/host_for_test.h"
#include "ai/link.h"

namespace quorvane::ai {
namespace {

using testing::write_text;

class UseAi : public testing::HostFixture {};

TEST_F(UseAi, OnlyAReadyProviderCanBeChosen) {
  write_text(auth_.keys_path, R"({"gemini":"AIza-key","openai":"  "})");
  ASSERT_TRUE(save_link(auth_.chatgpt_dir, Link{"tok", std::nullopt, std::nullopt, false, 1}));
  struct Case {
    std::optional<std::string> asked;
    std::optional<std::string> selected;  // afterwards
    std::string error;                    // "" for success
  };
  const Case cases[] = {
      {"gemini", "gemini", ""},
      {"openai", "gemini", "Connect OpenAI first."},
      {"chatgpt", "gemini", "Connect ChatGPT first."},  // linked, but without plan sharing
      {"Gemini", "gemini", "Quorvane doesn't know that AI."},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::size_t events_before = events().size();
    auto chosen = use_ai(host_, c.asked);
    EXPECT_EQ(provider(), c.selected) << c.asked.value_or("(none)");
    if (c.error.empty()) {
      ASSERT_TRUE(chosen.has_value()) << chosen.error();
      EXPECT_EQ(chosen->ready, c.selected.has_value());
      EXPECT_EQ(events().size(), events_before + 1);
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error(), c.error);
      EXPECT_EQ(events().size(), events_before);
    }
  }
}

TEST_F(UseAi, AFailedSaveChangesNothing) {
  write_text(auth_.keys_path, R"({"gemini":"AIza-key"})");
  break_settings_save();
  auto chosen = use_ai(host_, "gemini");
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error(), "Couldn't save your settings.");
  EXPECT_EQ(provider(), std::nullopt);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace quorvane::ai
