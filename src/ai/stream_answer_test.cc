/*
 * Drives stream_answer end to end against a local FakeServer. It covers successful relays, failure
 * classification, refusals made before any request is sent, cancellation at several moments, and
 * the rule that an older answer does not unregister a newer one with the same id. A separate table
 * test covers stream_target's body edits and addresses for each provider. Results come back
 * through futures filled by a task spawned on the runtime, and messages through a locked vector
 * with a condition variable.
 */
#include "ai/stream_answer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ai/answer_relay.h"
#include "ai/scratch_dir_for_test.h"
#include "ai/sse_splitter.h"
#include "ai/stream_request.h"
#include "base/json.h"
#include "tests/support/fake_server.h"

namespace quorvane::ai {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::LoggedRequest;
using test::Reply;

// The stored key the fixture writes; its exact text is compared against the Authorization header.
constexpr std::string_view KEY = "sk-stream-test-KEY-0123456789";

// One provider on 127.0.0.1 and the assistant's state around it; time is a ManualClock that no
// test moves, so nothing here can depend on a sleep of the program's clock.
class StreamAnswer : public ::testing::Test {
 protected:
  // The key store is written as a JSON object with an openai member, and the OpenAi base points at
  // the server's /v1, so requests reach paths such as /v1/responses.
  StreamAnswer() {
    auth_->chatgpt_dir = dir_.path() / "chatgpt";
    auth_->keys_path = dir_.path() / "ai-keys.json";
    auth_->client = *net::http_client();
    auth_->bases.replace(AiProvider::OpenAi, server_.base_url() + "/v1");
    testing::write_text(auth_->keys_path, R"({"openai": ")" + std::string(KEY) + R"("})");
  }

  // Starts an answer; its result arrives through the future.
  std::future<std::expected<void, AiError>> start(std::string request_id = "r1",
                                                   std::string body = R"({"model":"gpt-6"})") {
    // The send callback runs on the runtime's threads, so it appends under mutex_ and wakes any
    // waiter.
    StreamCall call{AiProvider::OpenAi, std::move(request_id), *base::parse_json(body),
                    [this](base::Value message) {
                      std::lock_guard lock(mutex_);
                      messages_.push_back(base::to_json(message));
                      cv_.notify_all();
                    }};
    auto promise = std::make_shared<std::promise<std::expected<void, AiError>>>();
    auto future = promise->get_future();
    // The coroutine lambda takes the fixture, call and promise as parameters rather than captures.
    // The captures of a coroutine lambda are not kept alive once the lambda object is gone, while
    // parameters live in the coroutine frame.
    runtime_.spawn([](StreamAnswer& self, StreamCall call,
                      std::shared_ptr<std::promise<std::expected<void, AiError>>> promise)
                       -> runtime::Task<void> {
      auto task = stream_answer(self.runtime_, self.auth_, self.requests_, std::move(call));
      promise->set_value(co_await std::move(task));
    }(*this, std::move(call), promise));
    return future;
  }

  std::expected<void, AiError> answer(std::string body = R"({"model":"gpt-6"})") {
    auto future = start("r1", std::move(body));
    // A 20 second bound turns a hung answer into a failed comparison instead of a hung test.
    if (future.wait_for(20s) != std::future_status::ready) return std::unexpected(AiError{"hang"});
    return future.get();
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool wait_for_messages(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return messages_.size() >= n; });
  }
  bool wait_for_requests(std::size_t n) {
    // Polls up to 1000 times at 10 ms, about 10 s in all, for the server to have logged n
    // requests.
    for (int i = 0; i < 1000 && server_.requests().size() < n; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return server_.requests().size() >= n;
  }
  std::shared_ptr<StreamStop> registered(const std::string& id) {
    std::lock_guard lock(requests_->mutex);
    auto it = requests_->cancels.find(id);
    return it == requests_->cancels.end() ? nullptr : it->second;
  }

  // Successful results compare as the string "ok" and failures as the compact JSON of
  // ai_error_to_value, so one EXPECT_EQ covers every field.
  static std::string error_json(const std::expected<void, AiError>& result) {
    return result ? "ok" : base::to_json(ai_error_to_value(result.error()));
  }

  testing::ScratchDir dir_;
  FakeServer server_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  std::shared_ptr<AiRequests> requests_ = std::make_shared<AiRequests>();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  // Members are destroyed in reverse order, so runtime_, declared last, goes first while the
  // server, state and message lock it may use still exist.
  runtime::Runtime runtime_{clock_};
};

TEST_F(StreamAnswer, RelaysEachEventInOrderWithTheProvidersRequest) {
  Reply reply;
  reply.content_type = "text/event-stream";
  // The chunks cut a CR LF separator between its carriage return and line feed and split a JSON
  // object mid-key. The [DONE] event yields no message.
  reply.chunks = {"data: {\"n\":1}\r\n\r", "\ndata: {\"n\"", ":2}\n\ndata: [DONE]\n", "\n"};
  server_.on("POST", "/v1/responses", reply);
  ASSERT_EQ(error_json(answer(R"({"model":"gpt-6","store":true,"input":[]})")), "ok");
  EXPECT_EQ(messages(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto log = server_.requests();
  const LoggedRequest& sent = log.front();
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + std::string(KEY));
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  // The sent body shows the OpenAi edits: store is forced to false in place, and stream is
  // appended at the end.
  EXPECT_EQ(sent.body, R"({"model":"gpt-6","store":false,"input":[],"stream":true})");
  // The registration is gone once the answer finishes.
  EXPECT_EQ(registered("r1"), nullptr);
}

TEST_F(StreamAnswer, FailuresAreClassified) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  // The error body is larger than MAX_ERROR_BODY_BYTES, so its JSON code must not appear in the
  // result.
  Reply big_error{.status = 500};
  big_error.body = R"({"error":{"code":"insufficient_quota","message":")" +
                   std::string(MAX_ERROR_BODY_BYTES, 'x') + R"("}})";
  Reply broken{.status = 200, .content_type = "text/event-stream"};
  // One whole event, then half of a second, before the connection breaks off.
  broken.chunks = {"data: 1\n\n", "data: {\"half\":"};
  broken.break_off = true;
  Reply endless{.status = 200, .content_type = "text/event-stream"};
  // The two halves fill the unfinished tail exactly to MAX_UNFINISHED_EVENT_BYTES; the last byte
  // pushes it over, which is reported as a cut-off stream.
  endless.chunks = {std::string(MAX_UNFINISHED_EVENT_BYTES / 2, 'x'),
                    std::string(MAX_UNFINISHED_EVENT_BYTES / 2, 'x'), "x"};
  const std::vector<Case> cases = {
      {"401 without a body", Reply{.status = 401, .body = ""},
       R"({"kind":"signin","status":401,"code":null,"param":null,"message":"HTTP 401",)"
       R"("requestId":null})"},
      {"quota with a request id",
       Reply{.status = 429,
             .body = R"({"error":{"code":"insufficient_quota","message":"No quota left."}})",
             .headers = {{"x-request-id", "req_\t42"}}},
       R"({"kind":"billing","status":429,"code":"insufficient_quota","param":null,)"
       R"("message":"No quota left.","requestId":"req_\t42"})"},
      {"request id with a byte above 0x7E is none, request-id is not consulted",
       Reply{.status = 404, .body = "", .headers = {{"x-request-id", "r\x80"}, {"request-id", "r2"}}},
       R"({"kind":"invalid","status":404,"code":null,"param":null,"message":"HTTP 404",)"
       R"("requestId":null})"},
      {"an error body beyond 1 MiB is not read as JSON", big_error,
       R"({"kind":"unavailable","status":500,"code":null,"param":null,"message":"HTTP 500",)"
       R"("requestId":null})"},
      {"a redirect is a failed answer",
       Reply{.status = 307, .body = "", .headers = {{"Location", "https://example.org/"}}},
       R"({"kind":"other","status":307,"code":null,"param":null,"message":"HTTP 307",)"
       R"("requestId":null})"},
      {"a stream that breaks off", broken,
       R"({"kind":"network","status":null,"code":null,"param":null,)"
       R"("message":"The answer was cut off. Ask again.","requestId":null})"},
      {"an event that never ends", endless,
       R"({"kind":"network","status":null,"code":null,"param":null,)"
       R"("message":"The answer was cut off. Ask again.","requestId":null})"},
  };
  // Each case replaces the handler for the same path and runs a fresh answer with id r1.
  for (const auto& c : cases) {
    server_.on("POST", "/v1/responses", c.reply);
    EXPECT_EQ(error_json(answer()), c.error) << c.name;
  }
}

TEST_F(StreamAnswer, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::string keys;  // the key store
    std::string body;
    std::string base;  // replaces the OpenAI base when not empty
    std::string error;
  };
  const std::string stored = R"({"openai": ")" + std::string(KEY) + R"("})";
  const std::vector<Case> cases = {
      {"no key", "{}", "{}", "",
       R"({"kind":"signin","status":null,"code":null,"param":null,)"
       R"("message":"Add your key in Quorvane to start asking.","requestId":null})"},
      {"a key with a byte outside visible ASCII", R"({"openai": "sk-abc\u00e9def-0123456789"})",
       "{}", "",
       R"({"kind":"signin","status":null,"code":null,"param":null,)"
       R"("message":"Add your key in Quorvane to start asking.","requestId":null})"},
      {"a body that is not an object", stored, "[1]", "",
       R"({"kind":"invalid","status":null,"code":null,"param":null,)"
       R"("message":"Something went wrong. Try asking again.","requestId":null})"},
      {"nobody listening", stored, "{}", "http://127.0.0.1:9/v1",
       R"({"kind":"network","status":null,"code":null,"param":null,)"
       R"("message":"Can't reach OpenAI. Check your internet connection.","requestId":null})"},
  };
  for (const auto& c : cases) {
    // The key store and the base are rewritten for each case, so each case starts from its own
    // settings.
    testing::write_text(auth_->keys_path, c.keys);
    auth_->bases.replace(AiProvider::OpenAi,
                         c.base.empty() ? server_.base_url() + "/v1" : c.base);
    EXPECT_EQ(error_json(answer(c.body)), c.error) << c.name;
  }
  // None of the refusals, including the unreachable address, reaches the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(StreamAnswer, CancelBeforeTheAnswerHeaders) {
  // The 60 s delay keeps the reply headers from arriving, so the stop must end a transfer that is
  // still waiting for them.
  server_.on("POST", "/v1/responses", Reply{.status = 200, .body = "data: 1\n\n", .delay = 60s});
  auto future = start();
  ASSERT_TRUE(wait_for_requests(1));
  auto stop = registered("r1");
  ASSERT_NE(stop, nullptr);
  stop->stop();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(error_json(future.get()),
            R"({"kind":"cancelled","status":null,"code":null,"param":null,)"
            R"("message":"Stopped.","requestId":null})");
  // A cancelled answer unregisters too.
  EXPECT_EQ(registered("r1"), nullptr);
}

TEST_F(StreamAnswer, CancelBetweenChunksSendsNothingAfterIt) {
  Reply reply{.status = 200, .content_type = "text/event-stream", .chunk_delay = 50ms};
  // Forty events 50 ms apart give about two seconds of stream, far longer than the test waits.
  for (int i = 1; i <= 40; ++i) reply.chunks.push_back("data: " + std::to_string(i) + "\n\n");
  server_.on("POST", "/v1/responses", reply);
  auto future = start();
  ASSERT_TRUE(wait_for_messages(2));
  registered("r1")->stop();
  // Captured right after stop() returns; by StreamStop's rule, nothing may be delivered after this
  // point.
  const auto seen_at_stop = messages();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get().error().kind, "cancelled");
  // Long enough for several more chunks to have come, had the transfer gone on.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(messages(), seen_at_stop);
}

TEST_F(StreamAnswer, AnOlderAnswerLeavesANewerOneOfTheSameIdRegistered) {
  std::atomic<int> calls{0};
  // calls counts requests across both answers, so the first request gets the short reply and the
  // second the long one.
  server_.on("POST", "/v1/responses", [&](const LoggedRequest&) {
    // The first answer ends once the second has been registered; the second waits.
    if (calls++ == 0) return Reply{.status = 200, .body = "data: 1\n\n", .delay = 300ms};
    return Reply{.status = 200, .body = "data: 2\n\n", .delay = 60s};
  });
  auto older = start("same");
  ASSERT_TRUE(wait_for_requests(1));
  // Started after the first request is logged, so its registration replaces the older one under
  // the same id.
  auto newer = start("same");
  ASSERT_TRUE(wait_for_requests(2));
  ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(older.get().has_value());
  // The older answer has finished, so the entry still found is the newer one's, and stopping it
  // cancels the newer answer.
  auto stop = registered("same");
  ASSERT_NE(stop, nullptr);
  stop->stop();
  ASSERT_EQ(newer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(newer.get().error().kind, "cancelled");
}

TEST(StreamTarget, BodyEditsAndAddressPerProvider) {
  struct Case {
    AiProvider provider;
    std::string body;
    std::string url;   // empty when refused
    std::string sent;  // the body sent, or the refusal's message
  };
  const std::string base = "https://b.example/v1";
  // ChatGpt drops its listed members, overwrites stream in place and appends store; OpenRouter
  // keeps store true. Gemini strips every leading models/ into the address and removes model from
  // the body. Its refusals cover a slash left after stripping, a model that is not a string, and
  // 121 bytes, one over the limit.
  const std::vector<Case> cases = {
      {AiProvider::ChatGpt, R"({"model":"m","user":"u","top_p":1,"input":[],"stream":false})",
       base + "/api/app/chatgpt/responses", R"({"model":"m","input":[],"stream":true,"store":false})"},
      {AiProvider::OpenAi, R"({"model":"m","store":true})", base + "/responses",
       R"({"model":"m","store":false,"stream":true})"},
      {AiProvider::OpenRouter, R"({"model":"m","store":true})", base + "/responses",
       R"({"model":"m","store":true,"stream":true})"},
      {AiProvider::Anthropic, R"({"model":"m","fallbacks":[]})", base + "/messages",
       R"({"model":"m","fallbacks":[],"stream":true})"},
      {AiProvider::Gemini, R"({"model":"models/models/gemini-3.0-pro_x","contents":[]})",
       base + "/models/gemini-3.0-pro_x:streamGenerateContent?alt=sse", R"({"contents":[]})"},
      {AiProvider::Gemini, R"({"model":"models/a/b"})", "", "Choose a Gemini model in Quorvane."},
      {AiProvider::Gemini, R"({"model":7})", "", "Choose a Gemini model in Quorvane."},
      {AiProvider::Gemini, R"({"model":")" + std::string(121, 'g') + R"("})", "",
       "Choose a Gemini model in Quorvane."},
      {AiProvider::OpenAi, R"("text")", "", "Something went wrong. Try asking again."},
  };
  for (const auto& c : cases) {
    auto target = stream_target(c.provider, *base::parse_json(c.body), base);
    if (c.url.empty()) {
      ASSERT_FALSE(target.has_value()) << c.body;
      EXPECT_EQ(target.error().kind, "invalid");
      EXPECT_EQ(target.error().message, c.sent);
    } else {
      ASSERT_TRUE(target.has_value()) << c.body;
      EXPECT_EQ(target->url, c.url);
      EXPECT_EQ(target->body, c.sent);
      // anthropic_fallbacks is expected exactly when the body text mentions fallbacks, which here
      // is only the Anthropic case.
      EXPECT_EQ(target->anthropic_fallbacks, c.body.find("fallbacks") != std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorvane::ai
