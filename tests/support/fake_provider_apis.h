#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/support/fake_server.h"

namespace quorvane::test {

// The four key providers' model lists (and OpenRouter's key check), on one server at 127.0.0.1,
// each under a prefix of its own: "/openai/v1", "/anthropic/v1", "/gemini/v1beta",
// "/openrouter/api/v1". A route answers its list only to the provider's credential header holding
// the accepted key (set_key), else 401 in that vendor's error form; a test scripts any other
// answer through server().
class FakeProviderApis {
 public:
  FakeProviderApis();

  FakeServer& server() { return server_; }
  // The API base of provider `id` ("openai", "anthropic", "gemini", "openrouter").
  std::string base_of(std::string_view id) const;
  void set_key(std::string_view id, std::string key);

 private:
  Reply answer(std::string_view id, const LoggedRequest& request, std::string list) const;

  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> keys_;
};

}  // namespace quorvane::test
