/*
 * Tests the error classifier through a table of provider answers, then the JSON shape of an error
 * record, the choice of request-id header, the field-text reader and the logged network failure.
 * Each table row runs classify_http_error with no request id and checks every field of the record.
 * A row therefore states the whole expected outcome, not just the kind.
 */
#include "ai/ai_error.h"

#include <gtest/gtest.h>

#include "ai/switch.h"
#include "base/json.h"

namespace quorvane::ai {
namespace {

// One row: the answer (provider, status, raw body) and the record it must give. An empty code or
// param means the field must be absent.
struct ClassifyCase {
  std::string name;
  AiProvider provider;
  std::uint16_t status;
  std::string body;
  std::string kind;
  std::string message;
  // The error's code as text, or the type word when no code is present. For example, a numeric 429
  // gives "429" and the status word "RESOURCE_EXHAUSTED" beside it is lost.
  std::optional<std::string> code;
  // Only the "param" row sets this. The JSON null code in that row counts as absent, so the type
  // word becomes the code.
  std::optional<std::string> param;
};

// Rows cover each precedence step of the classifier. The code table beats the message and type
// rules, message rules run in order (credit before authentication), type words match exactly while
// messages match in any case, and the status decides last. Other rows cover the body's shape: an
// array uses only its first element, a non-object error adds nothing, and detail fills a missing
// message. Fields of other kinds are dropped, and text after the JSON makes the whole body
// unreadable, leaving "HTTP n".
const std::vector<ClassifyCase> CLASSIFY_CASES = {
    {"empty body 401", AiProvider::OpenAi, 401, "", "signin", "HTTP 401", {}, {}},
    {"array body uses first element, numeric code wins over status word",
     AiProvider::Gemini,
     429,
     R"([{"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}},)"
     R"({"error":{"code":"insufficient_quota"}}])",
     "limit",
     "Resource has been exhausted",
     "429",
     {}},
    {"type word becomes the code",
     AiProvider::Anthropic,
     401,
     R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
     "signin",
     "invalid x-api-key",
     "authentication_error",
     {}},
    {"detail of chatgpt 403",
     AiProvider::ChatGpt,
     403,
     R"({"detail":"Not allowed here"})",
     "other",
     "Not allowed here",
     {},
     {}},
    {"detail of a provider 403",
     AiProvider::OpenRouter,
     403,
     R"({"detail":"Not allowed here"})",
     "signin",
     "Not allowed here",
     {},
     {}},
    {"402 with nothing else", AiProvider::OpenAi, 402, "{}", "billing", "HTTP 402", {}, {}},
    {"500", AiProvider::OpenAi, 500, "", "unavailable", "HTTP 500", {}, {}},
    {"502 html body",
     AiProvider::OpenAi,
     502,
     "<html>Bad gateway</html>",
     "unavailable",
     "HTTP 502",
     {},
     {}},
    {"503", AiProvider::Gemini, 503, "", "unavailable", "HTTP 503", {}, {}},
    {"504", AiProvider::Gemini, 504, "", "unavailable", "HTTP 504", {}, {}},
    {"529", AiProvider::Anthropic, 529, "", "unavailable", "HTTP 529", {}, {}},
    {"501", AiProvider::OpenAi, 501, "", "other", "HTTP 501", {}, {}},
    {"418", AiProvider::OpenAi, 418, "", "other", "HTTP 418", {}, {}},
    {"400", AiProvider::OpenAi, 400, "", "invalid", "HTTP 400", {}, {}},
    {"404", AiProvider::OpenAi, 404, "", "invalid", "HTTP 404", {}, {}},
    {"413", AiProvider::OpenAi, 413, "", "invalid", "HTTP 413", {}, {}},
    {"422", AiProvider::OpenAi, 422, "", "invalid", "HTTP 422", {}, {}},
    {"429", AiProvider::OpenAi, 429, "", "limit", "HTTP 429", {}, {}},
    {"credit balance in any case beats the status",
     AiProvider::Anthropic,
     400,
     R"({"error":{"type":"invalid_request_error","message":"Your CREDIT Balance is too low"}})",
     "billing",
     "Your CREDIT Balance is too low",
     "invalid_request_error",
     {}},
    {"insufficient credits",
     AiProvider::OpenRouter,
     403,
     R"({"error":{"code":403,"message":"Insufficient credits. Add more."}})",
     "billing",
     "Insufficient credits. Add more.",
     "403",
     {}},
    {"insufficient_quota with 429 is billing",
     AiProvider::OpenAi,
     429,
     R"({"error":{"code":"insufficient_quota","message":"You exceeded your quota","type":"insufficient_quota"}})",
     "billing",
     "You exceeded your quota",
     "insufficient_quota",
     {}},
    {"billing_error type",
     AiProvider::Anthropic,
     400,
     R"({"error":{"type":"billing_error","message":"x"}})",
     "billing",
     "x",
     "billing_error",
     {}},
    {"UNAUTHENTICATED status word",
     AiProvider::Gemini,
     400,
     R"({"error":{"status":"UNAUTHENTICATED","message":"x"}})",
     "signin",
     "x",
     "UNAUTHENTICATED",
     {}},
    {"type words are exact",
     AiProvider::Gemini,
     400,
     R"({"error":{"status":"unauthenticated","message":"x"}})",
     "invalid",
     "x",
     "unauthenticated",
     {}},
    {"api key not valid",
     AiProvider::Gemini,
     400,
     R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
     "signin",
     "API key not valid. Please pass a valid API key.",
     "400",
     {}},
    {"FAILED_PRECONDITION",
     AiProvider::Gemini,
     400,
     R"({"error":{"status":"FAILED_PRECONDITION","message":"x"}})",
     "noteligible",
     "x",
     "FAILED_PRECONDITION",
     {}},
    {"location is not supported",
     AiProvider::Gemini,
     400,
     R"({"error":{"message":"User location is not supported for the API use."}})",
     "noteligible",
     "User location is not supported for the API use.",
     {},
     {}},
    {"message rules in order: credit before authentication",
     AiProvider::Anthropic,
     401,
     R"({"error":{"type":"authentication_error","message":"credit balance"}})",
     "billing",
     "credit balance",
     "authentication_error",
     {}},
    {"code table beats the message rules",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"code":"subscription_sharing_usage_limit_exceeded","message":"credit balance"}})",
     "limit",
     "credit balance",
     "subscription_sharing_usage_limit_exceeded",
     {}},
    {"param and a null code", AiProvider::OpenAi, 400,
     R"({"error":{"message":"bad model","type":"invalid_request_error","param":"model","code":null}})",
     "invalid", "bad model", "invalid_request_error", "model"},
    {"error that is not an object contributes nothing",
     AiProvider::OpenAi,
     400,
     R"({"error":"boom","detail":"from detail"})",
     "invalid",
     "from detail",
     {},
     {}},
    {"error message wins over detail",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"message":"inner"},"detail":"outer"})",
     "invalid",
     "inner",
     {},
     {}},
    {"detail fills a missing error message",
     AiProvider::ChatGpt,
     409,
     R"({"error":{"code":"x_code"},"detail":"outer"})",
     "other",
     "outer",
     "x_code",
     {}},
    {"fields of other kinds are ignored",
     AiProvider::OpenAi,
     400,
     R"({"error":{"code":1.5,"type":true,"param":["p"],"message":{"text":"m"}},"detail":7})",
     "invalid",
     "7",
     {},
     {}},
    {"empty array", AiProvider::OpenAi, 429, "[]", "limit", "HTTP 429", {}, {}},
    {"array whose first element is not an object",
     AiProvider::OpenAi,
     400,
     R"(["x",{"error":{"message":"m"}}])",
     "invalid",
     "HTTP 400",
     {},
     {}},
    {"text after the JSON is no JSON",
     AiProvider::OpenAi,
     400,
     R"({"detail":"d"} x)",
     "invalid",
     "HTTP 400",
     {},
     {}},
    {"not_configured",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"code":"not_configured"}})",
     "signin",
     "HTTP 400",
     "not_configured",
     {}},
    {"subscription_sharing_invalid_user",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"code":"subscription_sharing_invalid_user"}})",
     "signin",
     "HTTP 400",
     "subscription_sharing_invalid_user",
     {}},
    {"subscription_sharing_user_unavailable",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"code":"subscription_sharing_user_unavailable"}})",
     "unavailable",
     "HTTP 400",
     "subscription_sharing_user_unavailable",
     {}},
    {"subscription_sharing_usage_unavailable",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"code":"subscription_sharing_usage_unavailable"}})",
     "unavailable",
     "HTTP 400",
     "subscription_sharing_usage_unavailable",
     {}},
    {"subscription_sharing_user_not_eligible",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"code":"subscription_sharing_user_not_eligible"}})",
     "noteligible",
     "HTTP 400",
     "subscription_sharing_user_not_eligible",
     {}},
    {"subscription_sharing_unsupported_capability",
     AiProvider::ChatGpt,
     400,
     R"({"error":{"code":"subscription_sharing_unsupported_capability"}})",
     "invalid",
     "HTTP 400",
     "subscription_sharing_unsupported_capability",
     {}},
};

TEST(ClassifyHttpError, Table) {
  for (const auto& c : CLASSIFY_CASES) {
    // Names the row in any failure message, since every row shares these assertions.
    SCOPED_TRACE(c.name);
    AiError error = classify_http_error(c.provider, c.status, std::nullopt, c.body);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param, c.param);
    // The status is always the one passed in, even when the body's code is a different number.
    EXPECT_EQ(error.status, c.status);
    // No request id goes in, so none may come out; the body never supplies one.
    EXPECT_EQ(error.request_id, std::nullopt);
  }
}

// The expected text fixes the key order: kind, status, code, param, message, requestId. Absent
// code and param appear as null rather than being left out.
TEST(ClassifyHttpError, KeepsTheRequestIdAndWritesEveryKey) {
  AiError error = classify_http_error(AiProvider::OpenAi, 401, "req_123", "");
  EXPECT_EQ(base::to_json(ai_error_to_value(error)),
            R"({"kind":"signin","status":401,"code":null,"param":null,"message":"HTTP 401",)"
            R"("requestId":"req_123"})");
}

// A record made without a status shows status as null; the message is whatever ai_unavailable
// gives.
TEST(AiErrorJson, UnavailableHasEveryOptionalKeyAsNull) {
  EXPECT_EQ(base::to_json(ai_error_to_value(ai_unavailable())),
            R"({"kind":"unavailable","status":null,"code":null,"param":null,)"
            R"("message":"Quorvane can't do that yet.","requestId":null})");
}

// The headers are searched in their given order, matching names in any ASCII case.
struct RequestIdCase {
  std::string name;
  std::vector<net::Header> headers;
  std::optional<std::string> expected;
};

TEST(RequestIdHeader, Table) {
  // The "x-request-id wins" row lists request-id first to show that priority goes by name, not
  // position. The 0x80 row shows that an invalid x-request-id gives none instead of falling back,
  // and "x-request-idx" shows that names must match in full.
  const std::vector<RequestIdCase> cases = {
      {"x-request-id", {{"content-type", "json"}, {"x-request-id", "req_1"}}, "req_1"},
      {"name in any case", {{"X-Request-ID", "req_2"}}, "req_2"},
      {"request-id alone", {{"request-id", "req_3"}}, "req_3"},
      {"x-request-id wins", {{"request-id", "req_4"}, {"x-request-id", "req_5"}}, "req_5"},
      {"byte above 0x7e in x-request-id is not replaced by request-id",
       {{"x-request-id", "req\x80"}, {"request-id", "req_6"}},
       std::nullopt},
      {"tab and space allowed", {{"x-request-id", "a\tb c~"}}, "a\tb c~"},
      {"control byte", {{"x-request-id", "a\x01"}}, std::nullopt},
      {"delete byte", {{"x-request-id", "a\x7f"}}, std::nullopt},
      {"no such header", {{"x-request-idx", "nope"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_id_header(c.headers), c.expected);
  }
}

// Only strings and values held as integers give text. A float (even 1.0), a boolean, null, a list
// or a map gives none.
TEST(ErrorFieldText, OnlyTextsAndIntegers) {
  EXPECT_EQ(error_field_text(nullptr), std::nullopt);
  base::Value text("x");
  base::Value negative(-42);
  // The signed 64-bit maximum still reads as an integer and prints all its digits.
  base::Value large = *base::parse_json("9223372036854775807");
  // One past the signed 64-bit maximum is expected to give no text.
  base::Value too_large = *base::parse_json("9223372036854775808");
  EXPECT_EQ(error_field_text(&text), "x");
  EXPECT_EQ(error_field_text(&negative), "-42");
  EXPECT_EQ(error_field_text(&large), "9223372036854775807");
  for (const base::Value& other : {too_large, base::Value(1.0), base::Value(true), base::Value(),
                                   base::Value(base::List{}), base::Value(base::Map{})}) {
    EXPECT_EQ(error_field_text(&other), std::nullopt);
  }
}

TEST(NetworkError, NamesTheProviderAndLogsTheFailure) {
  ::testing::internal::CaptureStderr();
  AiError error = network_error(AiProvider::Anthropic, "error sending request: timed out");
  // For this plain failure text the logged line is the text unchanged, after "request: " and ended
  // by a newline.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "request: error sending request: timed out\n");
  // The record holds only kind and message; status, code, param and request id stay empty. The
  // message names the provider by its display name.
  EXPECT_EQ(error, ai_error("network", "Can't reach Claude. Check your internet connection."));
}

}  // namespace
}  // namespace quorvane::ai
