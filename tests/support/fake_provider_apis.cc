/*
 * Registers one key-checked model-list route per entry of ROUTES, plus OpenRouter's key route, on
 * its own server. Every route funnels into answer, which compares the provider's credential header
 * with the key stored by set_key under mutex_. It returns the route's canned list on a match, or
 * else that provider's error body.
 */
#include "tests/support/fake_provider_apis.h"

namespace quorvane::test {

namespace {

struct Route {
  std::string_view id, prefix, header, list;
};

// Each entry holds the provider id, its path prefix, its credential header and the list body its
// models route answers.
constexpr Route ROUTES[] = {
    {"openai", "/openai/v1", "Authorization",
     R"({"object":"list","data":[{"id":"gpt-6"},{"id":"gpt-6-mini"}]})"},
    {"anthropic", "/anthropic/v1", "x-api-key",
     R"({"data":[{"id":"claude-x","display_name":"Claude X"}]})"},
    {"gemini", "/gemini/v1beta", "x-goog-api-key",
     R"({"models":[{"name":"models/gemini-9-pro","displayName":"Gemini 9 Pro",)"
     R"("supportedGenerationMethods":["generateContent"]}]})"},
    {"openrouter", "/openrouter/api/v1", "Authorization",
     R"({"data":[{"id":"openrouter/auto","name":"Auto","supported_parameters":["tools"]}]})"},
};

const Route* route_of(std::string_view id) {
  for (const auto& route : ROUTES) {
    if (route.id == id) return &route;
  }
  return nullptr;
}

}  // namespace

FakeProviderApis::FakeProviderApis() {
  for (const auto& route : ROUTES) {
    const std::string prefix(route.prefix);
    // The string_views captured here point into the static table, so they stay valid for the
    // server's whole life.
    server_.on("GET", prefix + "/models", [this, id = route.id, list = route.list](
                                              const LoggedRequest& r) {
      return answer(id, r, std::string(list));
    });
  }
  server_.on("GET", "/openrouter/api/v1/key", [this](const LoggedRequest& r) {
    return answer("openrouter", r, R"({"data":{"label":"key"}})");
  });
}

std::string FakeProviderApis::base_of(std::string_view id) const {
  const Route* route = route_of(id);
  // An unknown id gets the bare server address.
  return server_.base_url() + (route ? std::string(route->prefix) : std::string());
}

void FakeProviderApis::set_key(std::string_view id, std::string key) {
  std::lock_guard lock(mutex_);
  keys_[std::string(id)] = std::move(key);
}

Reply FakeProviderApis::answer(std::string_view id, const LoggedRequest& request,
                               std::string list) const {
  const Route* route = route_of(id);
  std::string expected;
  {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(id);
    if (it != keys_.end()) expected = it->second;
  }
  // Authorization carries the key as a bearer token, while the other headers carry it bare; header
  // names match case-insensitively through LoggedRequest::header.
  if (route->header == "Authorization") expected = "Bearer " + expected;
  const auto sent = request.header(route->header);
  if (!expected.empty() && sent && *sent == expected) return Reply{200, std::move(list)};
  // A wrong or missing key answers by provider: gemini gives 400 with a list-wrapped body,
  // anthropic gives 401 with its own error type, and openai and openrouter both give 401 in one
  // shared shape.
  if (id == "gemini") {
    return Reply{400, R"([{"error":{"code":400,"message":"API key not valid. Please pass a valid )"
                      R"(API key.","status":"INVALID_ARGUMENT"}}])"};
  }
  if (id == "anthropic") {
    return Reply{401, R"({"type":"error","error":{"type":"authentication_error",)"
                      R"("message":"invalid x-api-key"}})"};
  }
  return Reply{401, R"({"error":{"message":"Incorrect API key provided.","type":)"
                    R"("invalid_request_error","code":"invalid_api_key"}})"};
}

}  // namespace quorvane::test
