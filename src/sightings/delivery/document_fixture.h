#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "account/site.h"
#include "net/http_client.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "sightings/delivery/site_options.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_site.h"

// A signed-in session on the fake site, with the production address pointed at it and a second
// server standing in for the downloads host; the time limits are shortened for tests.
namespace quorvane::sightings::testing {

inline constexpr std::uint64_t NOW = 1'765'000'000;
inline constexpr std::string_view TOKEN = "token-1";

class DocumentFixture : public ::testing::Test {
 protected:
  DocumentFixture() {
    options_.production_site = site_.base_url();
    options_.downloads_base = downloads_.base_url();
    options_.wanted_timeout = std::chrono::milliseconds(2'000);
    options_.document_timeout = std::chrono::milliseconds(2'000);
  }

  account::ApiSession session() const {
    return {site_.base_url(), std::string(TOKEN), client_, std::string(32, 'a')};
  }

  // The paths the downloads host and the site were asked, in arrival order.
  std::vector<std::string> download_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : downloads_.requests()) paths.push_back(request.path);
    return paths;
  }
  std::vector<test::LoggedRequest> site_requests(std::string_view path) const {
    return site_.requests_to(path);
  }

  test::FakeSite site_;
  test::FakeServer downloads_;
  std::shared_ptr<net::HttpClient> client_ = *net::http_client();
  SiteCallOptions options_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>(NOW);
  runtime::Runtime runtime_{clock_};
};

}  // namespace quorvane::sightings::testing
