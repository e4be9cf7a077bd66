#include "ai/provider_keys.h"

#include <gtest/gtest.h>

#include "ai/host_for_test.h"
#include "tests/support/fake_maker_site.h"
#include "tests/support/fake_provider_apis.h"

namespace quorvane::ai {
namespace {

using namespace std::chrono_literals;
using testing::permission_bits;

constexpr std::string_view OPENAI_KEY = "sk-proj-0123456789abcdefXYZ1";

class SaveKey : public testing::HostFixture {
 protected:
  SaveKey() {
    for (AiProvider p : ALL_PROVIDERS) {
      if (p != AiProvider::ChatGpt) auth_.bases.replace(p, apis_.base_of(provider_id(p)));
    }
    apis_.set_key("openai", std::string(OPENAI_KEY));
  }
  // The client's kept-alive connections go first, so the fake server stops at once.
  ~SaveKey() override { auth_.client.reset(); }
  std::expected<AiStatus, std::string> save(std::string_view provider, std::string_view key) {
    return run(save_ai_key(host_, provider, key));
  }

  test::FakeProviderApis apis_;
};

TEST_F(SaveKey, KeysOfTheWrongFormNeverLeaveTheMachine) {
  struct Case {
    std::string_view provider, key, sentence;
  };
  const Case cases[] = {
      {"gemini", "AIzaSyA-0123456789a", "That doesn't look like a Gemini key."},  // 19 bytes
      {"gemini", "AIzaSyA-0123456789 abcdefghijklmnopqrstu", "That doesn't look like a Gemini key."},
      {"anthropic", "sk-0123456789abcdefghijklmnop",
       "That isn't a Claude key. Claude keys start with sk-ant-"},
      {"openrouter", "sk-0123456789abcdefghijklmnop",
       "That isn't a OpenRouter key. OpenRouter keys start with sk-or-"},
      {"openai", "sk-0123456789abcdefghij\xc3\xa9", "That doesn't look like a OpenAI key."},
      {"openai", "sk-0123456789abcdefghij\x7f", "That doesn't look like a OpenAI key."},
      {"openai", "sk-0123456789abc\u00a0defghij", "That doesn't look like a OpenAI key."},
      {"chatgpt", "sk-0123456789abcdefghijklmnop", "ChatGPT connects with Continue with ChatGPT."},
      {"OpenAI", "sk-0123456789abcdefghijklmnop", "Quorvane doesn't know that AI."},
  };
  for (const auto& c : cases) {
    auto saved = save(c.provider, c.key);
    ASSERT_FALSE(saved.has_value()) << c.key;
    EXPECT_EQ(saved.error(), c.sentence) << c.key;
  }
  EXPECT_TRUE(apis_.server().requests().empty());
  EXPECT_FALSE(std::filesystem::exists(auth_.keys_path));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(provider(), std::nullopt);
}

TEST_F(SaveKey, AWorkingKeyIsStoredTrimmedPrivatelyAndSelected) {
  auto saved = save("openai", "  " + std::string(OPENAI_KEY) + "\n");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->provider, AiProvider::OpenAi);
  EXPECT_TRUE(saved->ready);

  auto requests = apis_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/openai/v1/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(OPENAI_KEY));
  EXPECT_EQ(stored_key(auth_.keys_path, "openai"), std::string(OPENAI_KEY));
  EXPECT_EQ(permission_bits(auth_.keys_path), 0600u);
  EXPECT_EQ(provider(), "openai");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0],
            R"(account-changed {"provider":"openai","ready":true,"chatgpt":{"connected":false,)"
            R"("email":null,"name":null,"sharing":false},"keys":{"openai":"…XYZ1"}})");
}

TEST_F(SaveKey, EachProviderIsCheckedAtItsOwnAddressWithItsOwnHeader) {
  struct Case {
    std::string_view provider, key, path, header, value;
  };
  const Case cases[] = {
      {"anthropic", "sk-ant-0123456789abcdefghij", "/anthropic/v1/models", "x-api-key",
       "sk-ant-0123456789abcdefghij"},
      {"gemini", "AIzaSyA-0123456789abcdefghij", "/gemini/v1beta/models", "x-goog-api-key",
       "AIzaSyA-0123456789abcdefghij"},
      {"openrouter", "sk-or-v1-0123456789abcdefghij", "/openrouter/api/v1/key", "Authorization",
       "Bearer sk-or-v1-0123456789abcdefghij"},
  };
  for (const auto& c : cases) {
    apis_.set_key(c.provider, std::string(c.key));
    apis_.server().clear_log();
    auto saved = save(c.provider, c.key);
    ASSERT_TRUE(saved.has_value()) << c.provider << ": " << saved.error();
    auto requests = apis_.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].header(c.header), std::string(c.value));
    EXPECT_EQ(provider(), std::string(c.provider));
  }
}

TEST_F(SaveKey, WhatTheCheckAnswersDecidesTheSentence) {
  const std::string key = "sk-0123456789abcdefghijklm";
  struct Case {
    test::Reply reply;
    std::string sentence;
    std::string log;  // what standard error must hold; "" for nothing
  };
  test::Reply redirect{302, "", "text/plain", {{"Location", "/elsewhere"}}};
  const Case cases[] = {
      {{401, ""}, "OpenAI didn't accept that key. Check it and try again.", ""},
      {{429, R"({"error":{"message":"Slow down for sk-0123456789abcdefghijklm\n"}})"},
       "OpenAI couldn't check that key right now. Try again in a moment.",
       "check key: openai 429 Slow down for \u2026jklm\\x0a\n"},
      {redirect, "OpenAI couldn't check that key right now. Try again in a moment.",
       "check key: openai 302 HTTP 302\n"},
      {{200, "not json"}, "OpenAI couldn't check that key right now. Try again in a moment.", ""},
  };
  for (const auto& c : cases) {
    apis_.server().on("GET", "/openai/v1/models", c.reply);
    apis_.server().clear_log();
    ::testing::internal::CaptureStderr();
    auto saved = save("openai", key);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.sentence);
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(key), std::string::npos) << log;
    // A redirect is an answer, never followed.
    EXPECT_EQ(apis_.server().requests().size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(auth_.keys_path));
  EXPECT_TRUE(events().empty());
}

TEST_F(SaveKey, AKeyIsNeverSentOverPlainHttpOffTheMachine) {
  auth_.bases.replace(AiProvider::OpenAi, "http://example.invalid/v1");
  auto saved = save("openai", OPENAI_KEY);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Can't reach OpenAI. Check your internet connection.");
}

TEST_F(SaveKey, AStoredKeyIsAnnouncedEvenWhenSelectingItFails) {
  break_settings_save();
  auto saved = save("openai", OPENAI_KEY);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Couldn't save your settings.");
  EXPECT_EQ(stored_key(auth_.keys_path, "openai"), std::string(OPENAI_KEY));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_NE(events()[0].find(R"("keys":{"openai":"…XYZ1"})"), std::string::npos);
}

class SaveKeyOnManualClock : public testing::HostFixture {
 protected:
  SaveKeyOnManualClock() : HostFixture(std::make_shared<runtime::ManualClock>()) {
    auth_.bases.replace(AiProvider::OpenAi, apis_.base_of("openai"));
  }
  ~SaveKeyOnManualClock() override { auth_.client.reset(); }
  runtime::ManualClock& clock() { return static_cast<runtime::ManualClock&>(*clock_); }
  test::FakeProviderApis apis_;
};

TEST_F(SaveKeyOnManualClock, ACheckWithoutAnAnswerEndsAfterThirtySecondsOnTheClock) {
  apis_.server().on("GET", "/openai/v1/models", test::Reply{.status = 200, .delay = 3600s});
  auto saved = start(save_ai_key(host_, "openai", OPENAI_KEY));
  ASSERT_TRUE(runtime::test::eventually([&] { return clock().sleepers() > 0; }));
  clock().advance(29s);
  EXPECT_EQ(saved.wait_for(200ms), std::future_status::timeout);
  clock().advance(1s);
  ASSERT_EQ(saved.wait_for(10s), std::future_status::ready);
  auto result = saved.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Can't reach OpenAI. Check your internet connection.");
}

class Models : public SaveKey {
 protected:
  ~Models() override { auth_.client.reset(); }
  std::expected<std::vector<ModelInfo>, AiError> models(std::optional<std::string> provider) {
    return run(ai_models(host_, std::move(provider)));
  }
  test::FakeMakerSite site_;
};

TEST_F(Models, TheProviderIsTheOneAskedForElseTheSelectedOne) {
  ASSERT_TRUE(store_key(auth_.keys_path, "openai", OPENAI_KEY).has_value());
  const std::vector<ModelInfo> openai = {{"gpt-6", "gpt-6"}, {"gpt-6-mini", "gpt-6-mini"}};
  EXPECT_EQ(models("openai"), openai);

  EXPECT_EQ(models(std::nullopt).error(),
            ai_error("signin", "Choose an AI in Quorvane to start asking."));
  select("nonsense");
  EXPECT_EQ(models(std::nullopt).error(),
            ai_error("signin", "Choose an AI in Quorvane to start asking."));
  select("openai");
  EXPECT_EQ(models(std::nullopt), openai);
  EXPECT_EQ(models("gemini").error(), ai_error("signin", "Add your key in Quorvane to start asking."));
  EXPECT_EQ(models("Gemini").error(), ai_error("invalid", "Quorvane doesn't know that AI."));
}

TEST_F(Models, ChatGptListsComeFromTheMakerSiteWithTheLinkToken) {
  auth_.bases.replace(AiProvider::ChatGpt, site_.base_url());
  EXPECT_EQ(models("chatgpt").error(), ai_error("signin", "Connect ChatGPT to start asking."));
  ASSERT_TRUE(save_link(auth_.chatgpt_dir, Link{"tok-1", std::nullopt, std::nullopt, false, 1}));
  EXPECT_EQ(models("chatgpt").error(),
            ai_error("signin",
                     "Zelvik can't use your ChatGPT plan yet. Connect ChatGPT again and allow it."));
  ASSERT_TRUE(save_link(auth_.chatgpt_dir, Link{"tok-1", std::nullopt, std::nullopt, true, 1}));
  EXPECT_EQ(models("chatgpt"), (std::vector<ModelInfo>{{"gpt-6", "GPT-6"}}));
  EXPECT_EQ(site_.requests_to("/api/app/chatgpt/models").at(0).header("Authorization"),
            "Bearer tok-1");
  // A token that could not travel in a header is no link at all.
  ASSERT_TRUE(save_link(auth_.chatgpt_dir, Link{"tok 1", std::nullopt, std::nullopt, true, 1}));
  EXPECT_EQ(models("chatgpt").error(), ai_error("signin", "Connect ChatGPT to start asking."));
}

TEST_F(Models, OversizedAnswersAreNotRead) {
  ASSERT_TRUE(store_key(auth_.keys_path, "openai", OPENAI_KEY).has_value());
  // An error explanation past 1 MiB counts as no JSON; a list past 16 MiB as unexpected.
  std::string long_error = R"({"error":{"message":"x)" + std::string(1 << 20, 'x') + R"("}})";
  apis_.server().on("GET", "/openai/v1/models", test::Reply{400, long_error});
  auto error = models("openai").error();
  EXPECT_EQ(error.kind, "invalid");
  EXPECT_EQ(error.message, "HTTP 400");

  std::string huge = R"({"data":[)";
  while (huge.size() <= (16u << 20)) huge += R"({"id":"gpt-6-)" + std::to_string(huge.size()) + "\"},";
  huge += R"({"id":"gpt-6"}]})";
  apis_.server().on("GET", "/openai/v1/models", test::Reply{200, huge});
  ::testing::internal::CaptureStderr();
  auto too_big = models("openai");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(too_big.error(), ai_error("other", "OpenAI sent something unexpected. Try again."));
}

}  // namespace
}  // namespace quorvane::ai
