// The assistant's keys, models and ChatGPT connection through `quorvane-harness-ai`, against the
// fake provider APIs and the fake maker site on 127.0.0.1; `quorvane-harness` refuses them all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness_process.h"
#include "harness_run.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_maker_site.h"
#include "tests/support/fake_provider_apis.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using quorvane::test::FakeMakerSite;
using quorvane::test::FakeProviderApis;
using quorvane::test::Harness;
using quorvane::test::HarnessProcess;
using quorvane::test::HarnessRun;
using quorvane::test::read_text;
using quorvane::test::write_text;

constexpr std::string_view KEY = "sk-proj-harness-0123456789WXYZ";

class AiKeysHarness : public Harness {
 protected:
  // Only this exact key is registered with the provider APIs as valid for OpenAI.
  AiKeysHarness() { apis_.set_key("openai", std::string(KEY)); }
  std::vector<std::string> bases() const {
    // Only OpenAI is redirected. Gemini keeps its normal address, and none of these tests send it
    // a request.
    return {"--ai-base", "openai=" + apis_.base_of("openai")};
  }
  FakeProviderApis apis_;
};

TEST_F(AiKeysHarness, AKeyIsCheckedStoredAndSelectedAndNeverLogged) {
  // The key is padded with spaces. The stored file and the "…WXYZ" status show that it is trimmed
  // before it is checked and saved.
  const std::string save = R"({"id":1,"cmd":"save_ai_key","args":{"provider":"openai","key":" )" +
                           std::string(KEY) + R"( "}})";
  const std::vector<std::string> input = {
      R"({"id":0,"cmd":"save_ai_key","args":{"provider":"openai","key":"sk-short"}})", save,
      R"({"id":3,"cmd":"ai_models","args":{}})"};
  // Commands run side by side, so what reads the saved key comes in a later run.
  const std::vector<std::string> later = {
      R"({"id":2,"cmd":"ai_status","args":{}})", R"({"id":3,"cmd":"ai_models","args":{}})",
      R"({"id":4,"cmd":"use_ai","args":{"provider":"gemini"}})"};

  // The switched-off build refuses both commands, contacts no provider and writes no key file.
  HarnessRun off = run(input, {}, QUORVANE_HARNESS_OFF);
  EXPECT_EQ(off.reply(1), R"({"id":1,"err":"Quorvane can't do that yet."})");
  EXPECT_EQ(off.reply(3),
            R"({"id":3,"err":{"kind":"unavailable","status":null,"code":null,"param":null,)"
            R"("message":"Quorvane can't do that yet.","requestId":null}})");
  EXPECT_TRUE(apis_.server().requests().empty());
  EXPECT_FALSE(std::filesystem::exists(data() / "ai-keys.json"));

  // Only the two saves run here. The ai_models call at input[2] would race the save, because
  // commands run side by side.
  HarnessRun on = run({input[0], input[1]}, bases());
  // "sk-short" is refused by its shape alone, with the sentence exactly as written.
  EXPECT_EQ(on.reply(0), R"({"id":0,"err":"That doesn't look like a OpenAI key."})");
  // The status shows a stored key only as an ellipsis and its last four characters.
  const std::string status =
      R"({"provider":"openai","ready":true,"chatgpt":{"connected":false,"email":null,)"
      R"("name":null,"sharing":false},"keys":{"openai":"…WXYZ"}})";
  EXPECT_EQ(on.reply(1), R"({"id":1,"ok":)" + status + "}");
  // A successful save also emits account-changed carrying the same status as the reply.
  EXPECT_TRUE(on.has(R"({"event":"account-changed","payload":)" + status + "}"));
  EXPECT_EQ(on.err.find(std::string(KEY)), std::string::npos) << on.err;
  // A new run with the same files shows the key persisted: the status matches, and models are
  // listed from the OpenAI API.
  on = run(later, bases());
  EXPECT_EQ(on.reply(2), R"({"id":2,"ok":)" + status + "}");
  EXPECT_EQ(on.reply(3), R"({"id":3,"ok":[{"slug":"gpt-6","name":"gpt-6"},)"
                         R"({"slug":"gpt-6-mini","name":"gpt-6-mini"}]})");
  // Choosing Gemini is refused because no Gemini key is stored.
  EXPECT_EQ(on.reply(4), R"({"id":4,"err":"Connect Gemini first."})");
  EXPECT_NE(read_text(data() / "ai-keys.json").find(std::string(KEY)), std::string::npos);
  // The fixture wrote no settings file, so saving the key is what selects OpenAI as the provider.
  EXPECT_NE(read_text(config() / "settings.json").find(R"("aiProvider": "openai")"),
            std::string::npos);
  EXPECT_EQ(on.err.find(std::string(KEY)), std::string::npos) << on.err;
}

TEST_F(AiKeysHarness, RefusedKeysAndMissingChoicesAnswerTheirSentences) {
  // The model list fails with 429, and its message quotes the full key.
  apis_.server().on("GET", "/openai/v1/models",
                    quorvane::test::Reply{429, R"({"error":{"message":"Too fast for )" +
                                                   std::string(KEY) + R"("}})"});
  HarnessRun on = run({R"({"id":1,"cmd":"save_ai_key","args":{"provider":"openai","key":")" +
                           std::string(KEY) + R"("}})",
                       R"({"id":2,"cmd":"ai_models","args":{}})",
                       R"({"id":3,"cmd":"ai_models","args":{"provider":"openai"}})"},
                      bases());
  EXPECT_EQ(on.reply(1),
            R"({"id":1,"err":"OpenAI couldn't check that key right now. Try again in a moment."})");
  // The failed check is logged to stderr with the key replaced by "…WXYZ".
  EXPECT_NE(on.err.find("check key: openai 429 Too fast for …WXYZ\n"), std::string::npos) << on.err;
  EXPECT_EQ(on.err.find(std::string(KEY)), std::string::npos) << on.err;
  // The save failed, so no provider is chosen. Without a provider, ai_models asks the player to
  // choose an AI.
  EXPECT_EQ(on.reply(2),
            R"({"id":2,"err":{"kind":"signin","status":null,"code":null,"param":null,)"
            R"("message":"Choose an AI in Quorvane to start asking.","requestId":null}})");
  // Naming OpenAI explicitly moves the refusal on to the missing key.
  EXPECT_EQ(on.reply(3),
            R"({"id":3,"err":{"kind":"signin","status":null,"code":null,"param":null,)"
            R"("message":"Add your key in Quorvane to start asking.","requestId":null}})");
}

TEST_F(AiKeysHarness, ChatGptConnectsThroughTheBrowserAndDisconnects) {
  FakeMakerSite site;
  // The environment variable points the harness at the local maker site.
  HarnessProcess harness(config(), data(), root_ / "err.txt",
                         {{"ZELVIK_SITE_URL", site.base_url()}}, {"--no-background"});
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(R"({"id":1,"cmd":"chatgpt_sign_in","args":{"newAccount":false}})"));
  auto opened = harness.line_starting(R"({"shell":"open-link","value":")", 10s);
  ASSERT_TRUE(opened.has_value());
  const std::string prefix = R"({"shell":"open-link","value":")";
  // Strips the fixed prefix and the closing `"}` (two characters) to leave only the link the
  // harness asked the shell to open.
  const std::string url = opened->substr(prefix.size(), opened->size() - prefix.size() - 2);
  EXPECT_TRUE(url.starts_with(site.base_url() + "/api/chatgpt/connect?state=")) << url;
  // Following the link finishes the sign-in. The id 1 reply only arrives after that.
  auto visit = quorvane::test::follow_sign_in(url);
  ASSERT_TRUE(visit.has_value()) << visit.error();
  EXPECT_NE(visit->body.find("Zelvik is connected"), std::string::npos);

  std::vector<std::string> seen;
  auto reply = harness.line_starting(R"({"id":1,)", 10s, &seen);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply,
            R"({"id":1,"ok":{"provider":"chatgpt","ready":true,"chatgpt":{"connected":true,)"
            R"("email":"player@example.org","name":"Player","sharing":true},"keys":{}}})");
  // A successful sign-in stores the link file under data()/chatgpt.
  EXPECT_TRUE(std::filesystem::exists(data() / "chatgpt" / "zelvik-link.json"));

  ASSERT_TRUE(harness.send(R"({"id":2,"cmd":"chatgpt_sign_out","args":{}})"));
  auto out = harness.line_starting(R"({"id":2,)", 10s, &seen);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"({"id":2,"ok":true})");
  EXPECT_FALSE(std::filesystem::exists(data() / "chatgpt" / "zelvik-link.json"));
  // Signing out deletes the link file and sends the site the token as a Bearer header. `at(0)`
  // throws if no disconnect request was made.
  EXPECT_EQ(site.requests_to("/api/app/chatgpt/disconnect").at(0).header("Authorization"),
            "Bearer " + std::string(FakeMakerSite::TOKEN));
  // Input is closed before err.txt is searched for the site token.
  harness.close_input();
  EXPECT_EQ(read_text(root_ / "err.txt").find(std::string(FakeMakerSite::TOKEN)),
            std::string::npos);
}

TEST_F(AiKeysHarness, ARefusedChatGptAnswerDropsTheRefusedLinkBeforeTheStatusGoesOut) {
  FakeMakerSite site;
  // Both the answer endpoint and the status check refuse with 401, while a link file for ChatGPT
  // already exists.
  site.server().on("POST", "/api/app/chatgpt/responses",
                   quorvane::test::Reply{401, R"({"error":{"message":"Token expired"}})"});
  site.server().on("GET", "/api/app/chatgpt/status", quorvane::test::Reply{401, "{}"});
  write_text(config() / "settings.json", R"({"aiProvider": "chatgpt"})");
  write_text(data() / "chatgpt" / "zelvik-link.json",
             R"({"token":"link-token-1","email":"player@example.org","name":"Player",)"
             R"("sharing":true,"saved_at":1700000000})");
  HarnessProcess harness(config(), data(), root_ / "err.txt",
                         {{"ZELVIK_SITE_URL", site.base_url()}}, {"--no-background"});
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(
      harness.send(R"({"id":1,"cmd":"ai_stream","window":"overlay","args":{)"
                   R"("requestId":"q1","body":{"model":"gpt-6"},"onEvent":{"channel":3}}})"));
  std::vector<std::string> seen;
  auto reply = harness.line_starting(R"({"id":1,)", 10s, &seen);
  ASSERT_TRUE(reply.has_value());
  // The refused answer comes back as a signin error carrying the 401 status.
  EXPECT_TRUE(reply->starts_with(R"({"id":1,"err":{"kind":"signin","status":401,)")) << *reply;
  EXPECT_FALSE(std::filesystem::exists(data() / "chatgpt" / "zelvik-link.json"));
  // After the refusal the link file is gone and the status is queried exactly once.
  ASSERT_EQ(site.requests_to("/api/app/chatgpt/status").size(), 1u);
  bool told = false;
  // `seen` holds the lines that came before the id 1 reply. The not-ready, disconnected
  // account-changed event must be among them.
  for (const auto& line : seen) {
    told = told || line.starts_with(R"({"event":"account-changed","payload":{"provider":"chatgpt",)"
                                    R"("ready":false,"chatgpt":{"connected":false,)");
  }
  EXPECT_TRUE(told);
  harness.close_input();
  EXPECT_EQ(read_text(root_ / "err.txt").find(std::string(FakeMakerSite::TOKEN)),
            std::string::npos);
}

}  // namespace
