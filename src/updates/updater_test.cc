/*
 * Tests update-description parsing, endpoint filling and the Updater against a local fake server.
 * Each fixture test makes a fresh signing key whose public key goes into the settings. It then
 * builds an updater with a 10 s timeout, points its endpoints at the server, and counts the
 * server's recorded requests to see how many fetches a check or download made.
 */
#include "updates/updater.h"

#include <gtest/gtest.h>

#include "tests/support/fake_server.h"
#include "updates/test_signing.h"

namespace quorvane::updates {
namespace {

using quorvane::test::FakeServer;
using quorvane::test::Reply;

// Builds the nested form under this platform's key; the values are pasted into the JSON text
// unescaped, so callers pass plain text.
std::string description(std::string_view version, std::string_view url,
                        std::string_view signature) {
  return R"({"version":")" + std::string(version) +
         R"(","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"signature":")" +
         std::string(signature) + R"(","url":")" + std::string(url) + R"("}}})";
}

TEST(UpdateDescription, ReadsTheNestedAndTheFlatForm) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: read as version 0.2.0, url u, signature s
  };
  // The first two must read as the same record: the nested form, and the flat form where notes is
  // null. A package under another platform's key counts as missing, not as a fallback.
  const Case cases[] = {
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s","url":"u"}}})", nullptr},
      {R"({"version":"0.2.0","notes":null,"signature":"s","url":"u"})", nullptr},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"signature":"s","url":"u"}}})",
       "the update description has no package for linux-x86_64"},
      {R"({"platforms":{"linux-x86_64":{"signature":"s","url":"u"}}})",
       "the update description has no `version`"},
      {R"({"version":2,"signature":"s","url":"u"})",
       "the update description's `version` is not text"},
      {R"({"version":"0.2.0","url":"u"})", "the update description has no `signature`"},
      {R"([1])", "the update description is not an object"},
  };
  for (const auto& c : cases) {
    auto record = parse_update_description(c.json);
    if (c.error == nullptr) {
      ASSERT_TRUE(record.has_value()) << c.json << ": " << record.error();
      EXPECT_EQ(record->version, "0.2.0");
      EXPECT_EQ(record->url, "u");
      EXPECT_EQ(record->signature, "s");
    } else {
      ASSERT_FALSE(record.has_value()) << c.json;
      EXPECT_EQ(record.error(), c.error) << c.json;
    }
  }
}

TEST(UpdateDescription, EndpointTemplatesAreFilled) {
  EXPECT_EQ(fill_endpoint("https://h/app/update/{{target}}-{{arch}}.json", "0.1.17"),
            "https://h/app/update/linux-x86_64.json");
  EXPECT_EQ(
      fill_endpoint("https://h/api/app/update/{{target}}/{{arch}}/{{current_version}}", "0.1.17"),
      "https://h/api/app/update/linux/x86_64/0.1.17");
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterSettings settings(std::vector<std::string> endpoints) {
    // current_version keeps its default, 0.1.17, which the version comparisons and filled
    // addresses below rely on.
    return UpdaterSettings{.endpoints = std::move(endpoints), .pubkey = key_.pubkey()};
  }
  Updater build(std::vector<std::string> endpoints) {
    auto updater = UpdaterBuilder(settings(std::move(endpoints)), std::chrono::seconds(10)).build();
    EXPECT_TRUE(updater.has_value()) << updater.error();
    return *updater;
  }

  test::TestKey key_;
  FakeServer server_;
};

// The first endpoint answers 500 and the second is still asked, giving two requests; the second
// template fills to /api/app/update/linux/x86_64/0.1.17, the route served here.
TEST_F(UpdaterTest, TheFirstEndpointThatAnswersDecides) {
  const std::string package = "new program";
  server_.on("GET", "/broken/linux-x86_64.json", Reply{.status = 500, .body = "oops"});
  server_.on("GET", "/api/app/update/linux/x86_64/0.1.17",
             Reply{.body = description("0.2.0", "https://dl/p", key_.sign(package))});
  auto updater =
      build({server_.base_url() + "/broken/{{target}}-{{arch}}.json",
             server_.base_url() + "/api/app/update/{{target}}/{{arch}}/{{current_version}}"});
  auto checked = updater.check();
  ASSERT_TRUE(checked.has_value()) << checked.error();
  ASSERT_TRUE(checked->has_value());
  EXPECT_EQ((*checked)->version, "0.2.0");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(UpdaterTest, WhatCountsAsNoUpdate) {
  struct Case {
    Reply reply;
    bool update;
  };
  // Equal and older versions are no update, and 0.1.18-rc.1 counts as newer than 0.1.17. The
  // signature "s" is never checked because check does not download.
  const Case cases[] = {
      {Reply{.status = 204}, false},
      {Reply{.body = description("0.1.17", "https://dl/p", "s")}, false},
      {Reply{.body = description("0.1.16", "https://dl/p", "s")}, false},
      {Reply{.body = description("0.1.18-rc.1", "https://dl/p", "s")}, true},
  };
  for (const auto& c : cases) {
    server_.on("GET", "/u.json", c.reply);
    auto checked = build({server_.base_url() + "/u.json"}).check();
    ASSERT_TRUE(checked.has_value()) << c.reply.body << checked.error();
    EXPECT_EQ(checked->has_value(), c.update) << c.reply.body;
  }
}

// The 404 and the non-semantic "latest" both fail, and the error reports only the last reason.
TEST_F(UpdaterTest, CheckFailsWhenNoEndpointGivesADescription) {
  server_.on("GET", "/a.json", Reply{.status = 404});
  server_.on("GET", "/b.json", Reply{.body = description("latest", "https://dl/p", "s")});
  auto checked = build({server_.base_url() + "/a.json", server_.base_url() + "/b.json"}).check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(),
            "no valid update description could be fetched: the update description's version is "
            "not a semantic version: latest");
}

TEST_F(UpdaterTest, DownloadChecksStatusAndSignature) {
  const std::string package = "new program";
  server_.on("GET", "/good", Reply{.body = package, .content_type = "application/octet-stream"});
  server_.on("GET", "/missing", Reply{.status = 404});
  auto updater = build({server_.base_url() + "/u.json"});
  const std::string good_signature = key_.sign(package);
  UpdateRecord record{
      .version = "0.2.0", .url = server_.base_url() + "/good", .signature = good_signature};

  auto bytes = updater.download(record);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, package);

  record.url = server_.base_url() + "/missing";
  // The error carries the status text; the signature is never looked at for a failed request.
  EXPECT_EQ(updater.download(record).error(), "Download request failed with status: 404 Not Found");

  record.url = server_.base_url() + "/good";
  // A valid signature by the right key over other bytes still fails.
  record.signature = key_.sign("other program");
  EXPECT_EQ(updater.download(record).error(), "the signature does not match the data");

  // Never over an insecure transport, whatever the description says.
  record.signature = good_signature;
  record.url = "http://example.org/p";
  EXPECT_FALSE(updater.download(record).has_value());
  // Three requests: good, missing and mismatched; the insecure address was refused before any
  // fetch.
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(UpdaterTest, InsecureEndpointsAndUnreadableKeysAreRefused) {
  UpdaterBuilder builder(settings({"https://h/u.json"}), std::chrono::seconds(1));
  // Refused: plain http to a remote host, http to localhost without a port, another scheme, and a
  // URL whose host is example.org behind a userinfo of "localhost:".
  for (const char* endpoint : {"http://example.org/u.json", "http://localhost/u.json", "ftp://h/u",
                               "http://localhost:@example.org/u.json"}) {
    EXPECT_FALSE(builder.set_endpoints({endpoint}).has_value()) << endpoint;
  }
  EXPECT_FALSE(builder.set_endpoints({}).has_value());
  // Loopback over http with a port is accepted, and build then uses the replaced list.
  EXPECT_TRUE(builder.set_endpoints({"http://127.0.0.1:8080/u.json"}).has_value());
  EXPECT_TRUE(builder.build().has_value());

  auto no_key = settings({"https://h/u.json"});
  no_key.pubkey = "";
  // An empty key has no "untrusted comment: " line, so build refuses it before any request.
  EXPECT_FALSE(UpdaterBuilder(no_key, std::chrono::seconds(1)).build().has_value());
  // An insecure endpoint given through the settings is refused by build itself, not only by
  // set_endpoints.
  EXPECT_FALSE(UpdaterBuilder(settings({"http://example.org/u.json"}), std::chrono::seconds(1))
                   .build()
                   .has_value());
}

}  // namespace
}  // namespace quorvane::updates
