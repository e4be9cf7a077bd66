/*
 * Tests ManifestCache against a fake download server and a manual clock, so ages are set by
 * advancing time rather than by waiting. The fixture publishes one Zelvik release with switches
 * off and on, and points the cache's default and fallback addresses at the fake host, so request
 * counts on the two paths show which source answered. Cases cover expiry at exactly 39,600 s,
 * fallback from the default address only, failures that are not cached, reader and cap errors,
 * redirects, forgetting, concurrent fetches sharing one request, and the feature switches.
 */
#include "addons/manifest_cache.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <string>
#include <utility>
#include <vector>

#include "addons/manifest_url.h"
#include "tests/support/fake_downloads.h"
#include "tests/support/fake_server.h"

namespace quorvane::addons {
namespace {

using namespace std::chrono_literals;
using Fetched = std::expected<Manifest, std::string>;

class ManifestCacheTest : public ::testing::Test {
 protected:
  ManifestCacheTest() {
    downloads.publish({"zelvik", "2.0.0", "zip bytes", {"Zelvik"}, std::nullopt});
    // Read back as ManifestFeatures{false, true}: archive uploads off, guild roster on.
    downloads.set_features(false, true);
  }

  Fetched fetch(const std::string& address) {
    return runtime.run_sync(cache.fetch(runtime, client, address));
  }
  std::size_t manifest_requests() const {
    return downloads.requests_to(test::FakeDownloads::MANIFEST_PATH).size();
  }
  std::size_t fallback_requests() const {
    return downloads.requests_to(test::FakeDownloads::FALLBACK_PATH).size();
  }

  test::FakeServer server;
  test::FakeDownloads downloads{server};
  // The runtime and the cache share this clock, so advance moves both.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  runtime::Runtime runtime{clock};
  std::shared_ptr<const AddonsClient> client = std::make_shared<AddonsClient>(
      DownloadHosts{"quorvane.app", "bucket.example", "blob.example", server.base_url()});
  // The fake host stands in for both built-in addresses.
  ManifestCache cache{clock, {downloads.manifest_url(), downloads.fallback_url()}};
};

TEST_F(ManifestCacheTest, KeepsAManifestForJustUnderElevenHours) {
  const auto first = fetch(downloads.manifest_url());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->addons.size(), 1u);
  EXPECT_EQ(first->addons[0].version, "2.0.0");
  EXPECT_EQ(first->features, (ManifestFeatures{false, true}));
  EXPECT_EQ(manifest_requests(), 1u);

  // A newer manifest is published, but the cached one is used until it is 39,600 s old.
  downloads.publish({"zelvik", "2.1.0", "newer zip", {"Zelvik"}, std::nullopt});
  // 39,599 s old is still below MANIFEST_MAX_AGE, so 2.0.0 is served with no new request.
  clock->advance(39'599s);
  const auto cached = fetch(downloads.manifest_url());
  ASSERT_TRUE(cached.has_value()) << cached.error();
  EXPECT_EQ(*cached, *first);
  EXPECT_EQ(manifest_requests(), 1u);

  // One more second reaches 39,600 s exactly; the cache's >= test drops the entry, so 2.1.0
  // arrives on a second request.
  clock->advance(1s);
  const auto fresh = fetch(downloads.manifest_url());
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->addons[0].version, "2.1.0");
  EXPECT_EQ(manifest_requests(), 2u);
  EXPECT_EQ(fallback_requests(), 0u);
}

TEST_F(ManifestCacheTest, FailedDefaultFallsBackWithOneLineAndCachesUnderTheDefault) {
  // With the default path answering 503, the stderr line names the default address and the
  // fallback supplies the manifest.
  downloads.shape(std::string(test::FakeDownloads::MANIFEST_PATH), {.status = 503});
  ::testing::internal::CaptureStderr();
  const auto fetched = fetch(downloads.manifest_url());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(fetched->addons.size(), 1u);
  EXPECT_EQ(err, "manifest: 503 Service Unavailable (" + downloads.manifest_url() + ")\n");

  // Cached under the default address: within eleven hours nothing is asked again.
  clock->advance(10h);
  // Ten hours is under the limit, so neither path is asked again: one request each in total.
  const auto again = fetch(downloads.manifest_url());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *fetched);
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(fallback_requests(), 1u);
}

TEST_F(ManifestCacheTest, OnlyTheDefaultAddressFallsBack) {
  // An override (any other address) that fails is not retried elsewhere and logs nothing here.
  const std::string other = downloads.url("/mirror/manifest.json");
  ::testing::internal::CaptureStderr();
  // A 404 on a non-default address fails at once: nothing is printed and neither built-in path is
  // requested.
  const auto fetched = fetch(other);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), "manifest: 404 Not Found");
  EXPECT_EQ(err, "");
  EXPECT_EQ(fallback_requests(), 0u);
  EXPECT_EQ(manifest_requests(), 0u);
}

TEST_F(ManifestCacheTest, BothFailingAnswersTheLastErrorAndCachesNothing) {
  // Both fail: two stderr lines in order, and the answer is the fallback's 502, the last error.
  downloads.shape(std::string(test::FakeDownloads::MANIFEST_PATH), {.status = 500});
  downloads.shape(std::string(test::FakeDownloads::FALLBACK_PATH), {.status = 502});
  ::testing::internal::CaptureStderr();
  const auto fetched = fetch(downloads.manifest_url());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), "manifest: 502 Bad Gateway");
  EXPECT_EQ(err, "manifest: 500 Internal Server Error (" + downloads.manifest_url() +
                     ")\nmanifest: 502 Bad Gateway (" + downloads.fallback_url() + ")\n");

  // The failure is not remembered: the next call asks the network again.
  downloads.shape(std::string(test::FakeDownloads::MANIFEST_PATH), {});
  const auto later = fetch(downloads.manifest_url());
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(manifest_requests(), 2u);
}

TEST_F(ManifestCacheTest, WhatTheAnswerCanGetWrong) {
  // A non-default address, so no fallback can hide the errors below.
  const std::string address = downloads.url("/addons/other.json");
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // A duplicate key and a null features value are refused by the reader; MANIFEST_CAP + 1 bytes is
  // one past the 8,388,608-byte cap.
  const std::vector<Case> cases = {
      {"not a manifest", R"({"addons":[],"addons":[]})", "manifest: duplicate field `addons`"},
      {"features null", R"({"addons":[],"features":null})",
       "manifest: features: expected an object or an array, found null"},
      {"over the cap", std::string(MANIFEST_CAP + 1, ' '),
       "manifest: response body is larger than 8388608 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    downloads.serve("/addons/other.json", c.body, "application/json");
    const auto fetched = fetch(address);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error(), c.error);
  }
  // A body just at the cap is read (here it is white space only, so the reader refuses it).
  downloads.serve("/addons/other.json", std::string(MANIFEST_CAP, ' '), "application/json");
  const auto at_cap = fetch(address);
  ASSERT_FALSE(at_cap.has_value());
  // Only the absence of "larger" is checked: exactly MANIFEST_CAP bytes passes the cap and fails
  // in the reader instead.
  EXPECT_EQ(at_cap.error().find("larger"), std::string::npos) << at_cap.error();
}

TEST_F(ManifestCacheTest, ARedirectOffTheRuleIsNotFollowed) {
  // Sent to another host, the redirect is not followed and the 302 is the error; sent back to the
  // manifest path on the same host, it is followed.
  downloads.redirect("/addons/moved.json", "https://evil.example/manifest.json");
  const auto fetched = fetch(downloads.url("/addons/moved.json"));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), "manifest: 302 Found");
  downloads.redirect("/addons/moved.json", std::string(test::FakeDownloads::MANIFEST_PATH));
  const auto followed = fetch(downloads.url("/addons/moved.json"));
  ASSERT_TRUE(followed.has_value()) << followed.error();
}

TEST_F(ManifestCacheTest, ForgettingAnAddressFetchesItAfresh) {
  ASSERT_TRUE(fetch(downloads.manifest_url()).has_value());
  // Forgetting another address leaves the default's entry, so the next fetch still makes no
  // request.
  runtime.run_sync(cache.forget(downloads.url("/unrelated.json")));
  ASSERT_TRUE(fetch(downloads.manifest_url()).has_value());
  EXPECT_EQ(manifest_requests(), 1u);
  // Forgetting the default address itself forces a second request.
  runtime.run_sync(cache.forget(downloads.manifest_url()));
  ASSERT_TRUE(fetch(downloads.manifest_url()).has_value());
  EXPECT_EQ(manifest_requests(), 2u);
}

TEST_F(ManifestCacheTest, FetchesAtOnceRunOneAfterAnotherAndShareTheAnswer) {
  using namespace asio::experimental::awaitable_operators;
  // Chunks of 8 keep the first fetch busy over many reads while the second waits on the lock.
  downloads.shape(std::string(test::FakeDownloads::MANIFEST_PATH), {.chunk_size = 8});
  const auto both = [&]() -> runtime::Task<std::pair<Fetched, Fetched>> {
    // && starts both fetches and waits for both; since the lock is held across the network, the
    // second finds the first's entry and one request answers both.
    auto [a, b] = co_await (cache.fetch(runtime, client, downloads.manifest_url()) &&
                            cache.fetch(runtime, client, downloads.manifest_url()));
    co_return std::pair{std::move(a), std::move(b)};
  };
  const auto [a, b] = runtime.run_sync(both());
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(manifest_requests(), 1u);
}

TEST_F(ManifestCacheTest, FeaturesOrBothOffWithALine) {
  const auto features =
      runtime.run_sync(fetch_manifest_features(runtime, cache, client, downloads.manifest_url()));
  EXPECT_EQ(features, (ManifestFeatures{false, true}));

  ::testing::internal::CaptureStderr();
  // A missing manifest gives both switches off and exactly one "addons: " line.
  const auto missing = runtime.run_sync(
      fetch_manifest_features(runtime, cache, client, downloads.url("/nothing.json")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing, ManifestFeatures{});
  EXPECT_EQ(err, "addons: manifest: 404 Not Found\n");
}

TEST(ManifestCacheProcess, TheProcessCacheUsesTheBuiltInAddresses) {
  // The process cache uses the built-in addresses, not the fixture's fake host.
  EXPECT_EQ(manifest_cache().sources().default_url, default_manifest_url());
  EXPECT_EQ(manifest_cache().sources().fallback_url, fallback_manifest_url());
}

}  // namespace
}  // namespace quorvane::addons
