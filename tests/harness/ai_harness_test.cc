// `quorvane-harness-ai`, the harness with the assistant switched on, driven through its line
// protocol against fake providers on 127.0.0.1; `quorvane-harness` beside it where the two differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness_process.h"
#include "harness_run.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using quorvane::test::FakeServer;
using quorvane::test::Harness;
using quorvane::test::HarnessProcess;
using quorvane::test::HarnessRun;
using quorvane::test::LoggedRequest;
using quorvane::test::Reply;
using quorvane::test::write_text;

constexpr std::string_view KEY = "sk-harness-KEY-abcdefghijklmnop";

using AiHarness = Harness;

// Each argument goes to a separate run. An accepted --ai-base lets app_info answer normally. A
// refused one stops the harness with exit code 2 and a stderr line starting "--ai-base: ", before
// any command is answered. Refused values include one with no "=", unknown names, a differently
// cased name, and every anthropic address listed.
TEST_F(AiHarness, AiBaseTakesOnlyAcceptedAddressesOfTheFourKeyProviders) {
  struct Case {
    const char* arg;
    bool accepted;
  };
  const Case cases[] = {
      {"openai=http://127.0.0.1:9/v1", true},
      {"gemini=https://example.org/v1beta/", true},
      {"openrouter=http://localhost:9/api/v1", true},
      {"openai", false},
      {"nobody=https://example.org", false},
      {"OpenAI=https://example.org", false},
      {"chatgpt=https://example.org", false},
      {"anthropic=http://example.org:80/v1", false},
      {"anthropic=http://localhost:@example.org/v1", false},
      {"anthropic=http://127.0.0.1/v1", false},
  };
  for (const auto& c : cases) {
    // The first list is the protocol input and the second is extra command-line options. The
    // harness runs once for each case.
    HarnessRun r = run({R"({"id":1,"cmd":"app_info","args":{}})"}, {"--ai-base", c.arg});
    if (c.accepted) {
      EXPECT_EQ(r.exit_code, 0) << c.arg << ": " << r.err;
      EXPECT_TRUE(r.reply(1).starts_with(R"({"id":1,"ok":)")) << c.arg;
    } else {
      // Exit code 2 with no reply to id 1 shows the option is rejected before the input is read.
      EXPECT_EQ(r.exit_code, 2) << c.arg;
      EXPECT_TRUE(r.err.starts_with("--ai-base: ")) << c.arg << ": " << r.err;
      EXPECT_EQ(r.reply(1), "") << c.arg;
    }
  }
}

// The same hide_overlay command answers ok in both builds, but only the switched-on harness emits
// the shell line that hides the overlay window.
TEST_F(AiHarness, OnlyTheSwitchedOnHarnessHasTheOverlayWindow) {
  const std::vector<std::string> input = {R"({"id":1,"cmd":"hide_overlay","args":{}})"};
  HarnessRun on = run(input);
  EXPECT_TRUE(on.has(R"({"shell":"hide","value":"overlay"})")) << on.err;
  EXPECT_EQ(on.reply(1), R"({"id":1,"ok":null})");
  // The third argument selects the switched-off `quorvane-harness` binary instead of the assistant
  // build.
  HarnessRun off = run(input, {}, QUORVANE_HARNESS_OFF);
  EXPECT_FALSE(off.has(R"({"shell":"hide","value":"overlay"})"));
  EXPECT_EQ(off.reply(1), R"({"id":1,"ok":null})");
}

// A player who chose OpenAI and stored a key, and a fake OpenAI on 127.0.0.1.
class AiStreamHarness : public Harness {
 protected:
  // Both files are written before any run, so each run in these tests starts with OpenAI chosen
  // and its key stored. Tests that need another choice overwrite settings.json themselves.
  AiStreamHarness() {
    write_text(config() / "settings.json", R"({"aiProvider": "openai"})");
    write_text(data() / "ai-keys.json", R"({"openai": ")" + std::string(KEY) + R"("})");
  }
  std::vector<std::string> base_option() const {
    // Points OpenAI at provider_, so every provider request from the harness lands on the local
    // server and is logged there.
    return {"--ai-base", "openai=" + provider_.base_url() + "/v1"};
  }
  // The requestId "q1" is what ai_cancel later names. Channel 7 is the number that every streamed
  // event line must carry back. The window defaults to "overlay".
  static std::string stream_call(int id, const char* window = "overlay") {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"ai_stream","window":")" + window +
           R"(","args":{"requestId":"q1","body":{"model":"gpt-6","input":"Hi"},)"
           R"("onEvent":{"channel":7}}})";
  }

  FakeServer provider_;
};

TEST_F(AiStreamHarness, AnswerEventsReachTheChannelInOrderBeforeTheReply) {
  // The chunks mix CRLF and LF line endings, put a blank line in its own chunk, and split one
  // event's escaped bytes across two chunks. The harness must still join them into exactly two
  // delta events, and "[DONE]" must add no channel line.
  Reply reply{.status = 200, .content_type = "text/event-stream"};
  reply.chunks = {"data: {\"type\":\"delta\",\"text\":\"Hel\"}\r\n", "\r\n",
                  "data: {\"type\":\"delta\",\"text\":\"lo \xF0\x9F", "\x98\x80\"}\n\n",
                  "data: [DONE]\n\n"};
  provider_.on("POST", "/v1/responses", reply);
  HarnessRun r = run({stream_call(1)}, base_option());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> expected = {
      R"({"channel":7,"message":{"type":"delta","text":"Hel"}})",
      "{\"channel\":7,\"message\":{\"type\":\"delta\",\"text\":\"lo \xF0\x9F\x98\x80\"}}",
      R"({"id":1,"ok":null})"};
  std::vector<std::string> seen;
  for (const auto& line : r.lines) {
    // Only channel lines and the id 1 reply are kept, so other output cannot disturb the order
    // being compared.
    if (line.starts_with(R"({"channel")") || line.starts_with(R"({"id":1,)")) seen.push_back(line);
  }
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(provider_.requests().size(), 1u);
  const auto log = provider_.requests();
  const LoggedRequest& sent = log.front();
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + std::string(KEY));
  // The caller's body is sent with "store":false and "stream":true appended after its own fields.
  EXPECT_EQ(sent.body, R"({"model":"gpt-6","input":"Hi","store":false,"stream":true})");
  // The stored key goes out in the Authorization header but must never show up in stderr.
  EXPECT_EQ(r.err.find(KEY), std::string::npos) << r.err;
}

// Each case gives the refusal the caller receives, and whether an account-changed event follows.
// Only the 401 case expects that event.
TEST_F(AiStreamHarness, RefusedAnswersAndTheirFollowUps) {
  struct Case {
    const char* name;
    std::string settings;
    Reply reply;
    std::string answer;
    bool account_changed;
  };
  const std::vector<Case> cases = {
      {"no provider chosen", "{}", Reply{.status = 200, .body = "data: 1\n\n"},
       R"({"id":1,"err":{"kind":"signin","status":null,"code":null,"param":null,)"
       R"("message":"Choose an AI in Quorvane to start asking.","requestId":null}})",
       false},
      {"the key is refused", R"({"aiProvider": "openai"})",
       Reply{.status = 401,
             .body = R"({"error":{"message":"Incorrect API key provided: sk-harn***mnop",)"
                     R"("type":"invalid_request_error","code":"invalid_api_key"}})",
             .headers = {{"x-request-id", "req_9"}}},
       R"({"id":1,"err":{"kind":"signin","status":401,"code":"invalid_api_key","param":null,)"
       R"("message":"Incorrect API key provided: sk-harn***mnop","requestId":"req_9"}})",
       true},
      {"an outage", R"({"aiProvider": "openai"})", Reply{.status = 503, .body = "<html>"},
       R"({"id":1,"err":{"kind":"unavailable","status":503,"code":null,"param":null,)"
       R"("message":"HTTP 503","requestId":null}})",
       false},
  };
  for (const auto& c : cases) {
    // Settings are rewritten for every case because the fixture chose OpenAI. The "{}" case
    // therefore has no provider at all.
    write_text(config() / "settings.json", c.settings);
    provider_.on("POST", "/v1/responses", c.reply);
    HarnessRun r = run({stream_call(1)}, base_option());
    EXPECT_EQ(r.reply(1), c.answer) << c.name;
    bool changed = false;
    for (const auto& line : r.lines) {
      // No refusal may leak any streamed event onto a channel, even when the provider's body looks
      // like stream data.
      EXPECT_FALSE(line.starts_with(R"({"channel")")) << c.name;
      changed = changed || line.starts_with(R"({"event":"account-changed")");
    }
    EXPECT_EQ(changed, c.account_changed) << c.name;
    // The 401 body quotes only a masked key, and stderr must still never hold the real one.
    EXPECT_EQ(r.err.find(KEY), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST_F(AiStreamHarness, CancelStopsAnAnswerThatHasNotStarted) {
  // The 60 s delay keeps the provider's answer pending far longer than the 10 s wait below. The
  // error reply can only come from the cancel.
  provider_.on("POST", "/v1/responses", Reply{.status = 200, .body = "data: 1\n\n", .delay = 60s});
  std::vector<std::string> options = {"--no-background"};
  for (auto& o : base_option()) options.push_back(o);
  // A live process is used so the cancel can be sent while the first request is still in flight.
  HarnessProcess harness(config(), data(), root_ / "err.txt", {}, options);
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(stream_call(1)));
  // Polls for up to 500 × 10 ms = 5 s until the request reaches the provider, so the cancel
  // targets a started request rather than a queued command.
  for (int i = 0; i < 500 && provider_.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(provider_.requests().size(), 1u);
  ASSERT_TRUE(harness.send(R"({"id":2,"cmd":"ai_cancel","args":{"requestId":"q1"}})"));
  std::vector<std::string> seen;
  // Waits up to 10 s for the id 1 reply and collects every line before it into `seen`, so the
  // check below covers stray channel events.
  auto reply = harness.line_starting(R"({"id":1,)", 10s, &seen);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, R"({"id":1,"err":{"kind":"cancelled","status":null,"code":null,"param":null,)"
                    R"("message":"Stopped.","requestId":null}})");
  for (const auto& line : seen) EXPECT_FALSE(line.starts_with(R"({"channel")"));
  // The harness must still exit with 0 even though the provider never answered.
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST_F(AiStreamHarness, TheSwitchedOffHarnessSendsNothing) {
  provider_.on("POST", "/v1/responses", Reply{.status = 200, .body = "data: 1\n\n"});
  // In the switched-off build, ai_stream fails as unavailable even from the main window, and
  // ai_cancel still answers ok. No request ever reaches the provider.
  HarnessRun r =
      run({stream_call(1, "main"), R"({"id":2,"cmd":"ai_cancel","args":{"requestId":"q1"}})"},
          base_option(), QUORVANE_HARNESS_OFF);
  EXPECT_EQ(r.reply(1),
            R"({"id":1,"err":{"kind":"unavailable","status":null,"code":null,)"
            R"("param":null,"message":"Quorvane can't do that yet.","requestId":null}})");
  EXPECT_EQ(r.reply(2), R"({"id":2,"ok":null})");
  for (const auto& line : r.lines) EXPECT_FALSE(line.starts_with(R"({"channel")"));
  EXPECT_TRUE(provider_.requests().empty());
}

// The hotkey lines drive key events. Registering clears the old binding and then binds the new one
// in the shell's notation. A press toggles the overlay, and release does nothing visible. Keys
// that are held elsewhere make the new binding fail, so the old one is bound again.
TEST_F(AiHarness, TheHotkeyTogglesTheOverlayAndKeysHeldElsewhereLeaveTheOldOne) {
  HarnessRun r = run({
      R"({"hotkey":"press"})",  // nothing registered yet: nothing happens
      R"({"id":1,"cmd":"set_hotkey","args":{"accelerator":"Ctrl+Shift+Space"}})",
      R"({"hotkey":"press"})",
      R"({"hotkey":"release"})",
      R"({"hotkey":"hold","value":"Alt+F9"})",
      R"({"id":2,"cmd":"set_hotkey","args":{"accelerator":"alt+f9"}})",
      R"({"id":3,"cmd":"set_hotkey","args":{"accelerator":"Alt+Nope"}})",
      R"({"hotkey":"press"})",
      R"({"id":4,"cmd":"get_settings","args":{}})",
  });
  // Only shell lines, overlay-shown events and the id 2 and id 3 replies are compared, in order.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> seen;
  for (const auto& line : r.lines) {
    if (line.starts_with(R"({"shell")") || line.starts_with(R"({"event":"overlay-shown")") ||
        line.starts_with(R"({"id":2,)") || line.starts_with(R"({"id":3,)")) {
      seen.push_back(line);
    }
  }
  // The invalid "Alt+Nope" (id 3) produces no hotkey shell lines, only its error. The last press
  // hides the overlay that the earlier press showed.
  const std::vector<std::string> expected = {
      R"({"shell":"show","value":"main"})",  // start-up without background work
      R"({"shell":"hotkey","value":null})",
      R"({"shell":"hotkey","value":"<Control><Shift>space"})",
      R"({"shell":"show","value":"overlay"})",
      R"({"event":"overlay-shown","payload":null,"window":"overlay"})",
      R"({"shell":"hotkey","value":null})",
      R"({"shell":"hotkey","value":"<Control><Shift>space"})",
      R"({"id":2,"err":"Another app already uses those keys. Try another combination."})",
      R"({"id":3,"err":"Those keys can't be used. Try another combination."})",
      R"({"shell":"hide","value":"overlay"})",
  };
  EXPECT_EQ(seen, expected);
  // After both failed changes, the stored hotkey is still the first accelerator.
  EXPECT_NE(r.reply(4).find(R"("hotkey":"Ctrl+Shift+Space")"), std::string::npos) << r.reply(4);

  HarnessRun off =
      run({R"({"id":1,"cmd":"set_hotkey","args":{"accelerator":"F9"}})", R"({"hotkey":"press"})"},
          {}, QUORVANE_HARNESS_OFF);
  // The switched-off build refuses set_hotkey with a plain string error and never binds a key, so
  // the press does nothing.
  EXPECT_EQ(off.reply(1), R"({"id":1,"err":"Quorvane can't do that yet."})");
  for (const auto& line : off.lines) EXPECT_FALSE(line.starts_with(R"({"shell":"hotkey")"));
}

}  // namespace
