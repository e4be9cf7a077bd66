/*
 * Tests get_json and fetch_collector_json against DocumentFixture's fake site and fake downloads
 * host. The policy fetches check which host is asked, in what order, and that neither an
 * Authorization nor a version header is sent. A table of replies, a delayed reply and a cut-off
 * reply check which answers get_json accepts.
 */
#include "sightings/delivery/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "sightings/delivery/document_fixture.h"

namespace quorvane::sightings {
namespace {

using testing::DocumentFixture;
using test::Reply;

// The API path the fake site serves the policy on; tests count the requests to it.
constexpr std::string_view POLICY_PATH = "/api/app/collector-policy";

class FetchTest : public DocumentFixture {
 protected:
  // Runs fetch_collector_json to completion with the name "policy.json", so the downloads host is
  // asked for "/collector/policy.json".
  std::expected<base::Value, std::string> fetch_policy() {
    return runtime_.run_sync(
        fetch_collector_json(runtime_, session(), "policy.json", POLICY_PATH, options_));
  }
};

TEST_F(FetchTest, ProductionSiteTakesTheDocumentFromTheDownloadsHost) {
  downloads_.on("GET", "/collector/policy.json", Reply{200, R"({"uploadHours":6})"});
  auto policy = fetch_policy();
  ASSERT_TRUE(policy.has_value()) << policy.error();
  EXPECT_EQ(base::to_json(*policy), R"({"uploadHours":6})");
  EXPECT_TRUE(site_requests(POLICY_PATH).empty());
  // A published document is the same for every player: nothing personal goes with the request.
  const auto asked = downloads_.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].header("Authorization").has_value());
  EXPECT_FALSE(asked[0].header("X-Quorvane-Version").has_value());
}

// Unless a test changes it, the fake site's policy answer carries uploadHours 12, which tells it
// apart from the downloads copy.
TEST_F(FetchTest, ProductionSiteFallsBackToTheApiWhenTheDownloadsHostFails) {
  // The downloads host answers 404 for everything it was not given.
  auto policy = fetch_policy();
  ASSERT_TRUE(policy.has_value()) << policy.error();
  EXPECT_EQ(base::to_json(*policy), R"({"uploadHours":12})");
  EXPECT_EQ(download_paths(), std::vector<std::string>{"/collector/policy.json"});
  const auto asked = site_requests(POLICY_PATH);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].header("Authorization").has_value());
  EXPECT_FALSE(asked[0].header("X-Quorvane-Version").has_value());
}

// When both hosts fail, exactly one request goes to each and no retry follows.
TEST_F(FetchTest, ProductionFailureOfBothIsOneFailureWithoutFurtherTries) {
  site_.on_collector_policy(Reply{503, "{}"});
  EXPECT_FALSE(fetch_policy().has_value());
  EXPECT_EQ(download_paths().size(), 1u);
  EXPECT_EQ(site_requests(POLICY_PATH).size(), 1u);
}

// The production address now differs from the session's site, so only the API is asked, even
// though the downloads host holds the document.
TEST_F(FetchTest, AnyOtherSiteNeverContactsTheDownloadsHost) {
  options_.production_site = std::string(account::BUILT_IN_SITE_URL);
  downloads_.on("GET", "/collector/policy.json", Reply{200, R"({"uploadHours":6})"});
  auto policy = fetch_policy();
  ASSERT_TRUE(policy.has_value()) << policy.error();
  EXPECT_EQ(base::to_json(*policy), R"({"uploadHours":12})");
  EXPECT_TRUE(downloads_.requests().empty());
}

// The session's site lacks the trailing slash, so it does not match and the downloads host stays
// unasked.
TEST_F(FetchTest, OnlyTheExactProductionAddressCountsAsProduction) {
  options_.production_site = site_.base_url() + "/";
  EXPECT_TRUE(fetch_policy().has_value());
  EXPECT_TRUE(downloads_.requests().empty());
}

// An empty body fails whatever the status. Whitespace around a value is dropped, while trailing
// text after it fails. A 203 succeeds, and 400 and 599 mark both ends of the failing range.
TEST_F(FetchTest, AnswersByStatusAndBody) {
  struct Case {
    Reply reply;
    bool ok;
    std::string json;  // the value's text when ok
  };
  const std::vector<Case> cases = {
      {Reply{204, ""}, false, ""},
      {Reply{200, ""}, false, ""},
      {Reply{200, "7"}, true, "7"},
      {Reply{200, "[1,\"a\"]"}, true, "[1,\"a\"]"},
      {Reply{200, " {\"a\":null} "}, true, "{\"a\":null}"},
      {Reply{200, "{\"a\":1} x"}, false, ""},
      {Reply{200, "<html>"}, false, ""},
      {Reply{203, "true"}, true, "true"},
      {Reply{400, "{}"}, false, ""},
      {Reply{404, "[]"}, false, ""},
      {Reply{500, "{}"}, false, ""},
      {Reply{599, "{}"}, false, ""},
  };
  for (const Case& c : cases) {
    // Replaces the reply for /doc.json for each case, so one path serves the whole table.
    downloads_.on("GET", "/doc.json", c.reply);
    auto got = runtime_.run_sync(
        get_json(runtime_, *client_, downloads_.base_url() + "/doc.json", options_.document_timeout));
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? base::to_json(*got) : got.error());
    if (got) {
      EXPECT_EQ(base::to_json(*got), c.json);
    }
  }
}

TEST_F(FetchTest, ASlowAnswerFailsAtTheTimeLimit) {
  // The answer waits five seconds against a 300 ms limit; finishing under four seconds shows the
  // timeout ended the call.
  downloads_.on("GET", "/slow.json", Reply{.status = 200, .body = "{}", .delay = std::chrono::seconds(5)});
  const auto started = std::chrono::steady_clock::now();
  auto got = runtime_.run_sync(get_json(runtime_, *client_, downloads_.base_url() + "/slow.json",
                                        std::chrono::milliseconds(300)));
  EXPECT_FALSE(got.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(FetchTest, ADroppedConnectionIsAFailure) {
  // Sends part of a JSON list and then drops the connection.
  downloads_.on("GET", "/cut.json", Reply{.status = 200, .chunks = {"[1,2"}, .break_off = true});
  auto got = runtime_.run_sync(get_json(runtime_, *client_, downloads_.base_url() + "/cut.json",
                                        options_.document_timeout));
  EXPECT_FALSE(got.has_value());
}

}  // namespace
}  // namespace quorvane::sightings
