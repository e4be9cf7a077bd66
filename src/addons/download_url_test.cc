#include "addons/download_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/site.h"
#include "addons/manifest_url.h"

namespace quorvane::addons {
namespace {

DownloadHosts test_hosts(std::string loopback_origin = "") {
  return DownloadHosts{"quorvane.app", "bucket.example", "blob.example",
                       std::move(loopback_origin)};
}

struct Case {
  std::string url;
  bool allowed;
};

void expect_rule(const std::vector<Case>& cases, const DownloadHosts& hosts) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_allowed_download_url(c.url, hosts), c.allowed);
  }
}

TEST(DownloadUrl, HttpsToTheSiteItsOneLabelSubDomainsTheBucketAndBlobAccounts) {
  expect_rule(
      {
          {"https://quorvane.app/a.zip", true},
          {"https://downloads.quorvane.app/addons/z.zip", true},
          {"https://a-1.quorvane.app/z.zip", true},
          {"https://DOWNLOADS.Quorvane.APP/z.zip", true},
          {"HTTPS://downloads.quorvane.app/z.zip", true},
          {"https://downloads.quorvane.app:443/z.zip", true},
          {"https://downloads.quorvane.app:0443/z.zip", true},
          {"https://downloads.quorvane.app:/z.zip", true},
          {"https://downloads.quorvane.app", true},
          {"https://downloads.quorvane.app?v=1", true},
          {"https://downloads.quorvane.app/z.zip#part", true},
          {"https://bucket.example/packages/z.zip", true},
          {"https://account7.blob.example/c/z.zip", true},
          // Not https, or not on 443.
          {"http://downloads.quorvane.app/z.zip", false},
          {"ftp://downloads.quorvane.app/z.zip", false},
          {"https://downloads.quorvane.app:8443/z.zip", false},
          {"https://downloads.quorvane.app:443:443/z.zip", false},
          {"https://downloads.quorvane.app:44a/z.zip", false},
          // User names and passwords, and what could be read as one.
          {"https://user@downloads.quorvane.app/z.zip", false},
          {"https://user:pw@downloads.quorvane.app/z.zip", false},
          {"https://:pw@downloads.quorvane.app/z.zip", false},
          {"https://downloads.quorvane.app@evil.example/z.zip", false},
          {"https://evil.example#@downloads.quorvane.app/z.zip", false},
          {"https://downloads.quorvane.app\\@evil.example/z.zip", false},
          // IP addresses are never hosts of the rule.
          {"https://1.2.3.4/z.zip", false},
          {"https://127.1/z.zip", false},
          {"https://0x7f000001/z.zip", false},
          {"https://[::1]/z.zip", false},
          // Hosts that are not listed, or not in the listed way.
          {"https://a.b.quorvane.app/z.zip", false},
          {"https://.quorvane.app/z.zip", false},
          {"https://a..quorvane.app/z.zip", false},
          {"https://quorvane.app./z.zip", false},
          {"https://evilquorvane.app/z.zip", false},
          {"https://quorvane.app.evil.example/z.zip", false},
          {"https://x.bucket.example/z.zip", false},
          {"https://blob.example/z.zip", false},
          {"https://a.b.blob.example/z.zip", false},
          {"https://a_b.quorvane.app/z.zip", false},
          {"https://d%6Fwnloads.quorvane.app/z.zip", false},
          {"https://d\xc3\xb3wnloads.quorvane.app/z.zip", false},
          // Text that a URL parser and libcurl could read differently.
          {" https://downloads.quorvane.app/z.zip", false},
          {"https://downloads.quorvane.app/z.zip\n", false},
          {"https://downloads.quor\tvane.app/z.zip", false},
          {"https://downloads.quorvane.app/a b.zip", false},
          {std::string("https://downloads.quorvane.app/z.zip\0.evil", 41), false},
          {"https:downloads.quorvane.app/z.zip", false},
          {"https:/downloads.quorvane.app/z.zip", false},
          {"//downloads.quorvane.app/z.zip", false},
          {"/addons/z.zip", false},
          {"", false},
      },
      test_hosts());
}

TEST(DownloadUrl, TheLoopbackOriginOfATestManifestAndNothingNearIt) {
  const std::vector<Case> door = {
      {"http://127.0.0.1:8080/addons/z.zip", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080?x=1", true},
      {"http://127.0.0.1:8081/z.zip", false},
      {"http://127.0.0.1:80800/z.zip", false},
      {"http://localhost:8080/z.zip", false},
      {"http://127.0.0.1/z.zip", false},
      {"https://127.0.0.1:8080/z.zip", false},
      {"http://127.0.0.1:8080@evil.example/z.zip", false},
      {"http://user@127.0.0.1:8080/z.zip", false},
      {"http://127.0.0.1:8080\\@evil.example/z.zip", false},
      // The https rule still holds beside it.
      {"https://downloads.quorvane.app/z.zip", true},
  };
  expect_rule(door, test_hosts("http://127.0.0.1:8080"));
  // Without the door the same loopback addresses are all refused.
  expect_rule({{"http://127.0.0.1:8080/addons/z.zip", false}, {"http://127.0.0.1:8080", false}},
              test_hosts());
}

TEST(DownloadUrl, BuiltInHostsAllowBothManifestAddresses) {
  const DownloadHosts hosts = built_in_download_hosts();
  EXPECT_EQ(hosts.site_host, account::SITE_HOST);
  EXPECT_TRUE(hosts.loopback_origin.empty());
  EXPECT_TRUE(is_allowed_download_url(default_manifest_url(), hosts));
  EXPECT_TRUE(is_allowed_download_url(fallback_manifest_url(), hosts));
  EXPECT_TRUE(is_allowed_download_url("https://" + hosts.bucket_host + "/a/z.zip", hosts));
  EXPECT_TRUE(is_allowed_download_url("https://acct." + hosts.blob_domain + "/z.zip", hosts));
  EXPECT_FALSE(is_allowed_download_url("https://" + hosts.blob_domain + "/z.zip", hosts));
}

TEST(ManifestUrl, OverrideThroughTheAddressCheck) {
  struct OverrideCase {
    std::optional<std::string> env;
    std::string url;
  };
  const std::string fallback = default_manifest_url();
  const std::vector<OverrideCase> cases = {
      {std::nullopt, fallback},
      {"", fallback},
      {"  https://mirror.example/m.json \n", "https://mirror.example/m.json"},
      {"http://localhost:8080/m.json", "http://localhost:8080/m.json"},
      {"http://127.0.0.1:9/addons/manifest.json", "http://127.0.0.1:9/addons/manifest.json"},
      {"http://localhost/m.json", fallback},
      {"HTTPS://mirror.example/m.json", fallback},
      {"Http://localhost:8080/m.json", fallback},
      {"http://localhost:@example.org/m.json", fallback},
      {"http://localhost:8080@example.org/m.json", fallback},
      {"http://example.org:8080/m.json", fallback},
      {"ftp://mirror.example/m.json", fallback},
      {"https://mirror.example/\xff", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    EXPECT_EQ(manifest_url_from(c.env), c.url);
  }
  EXPECT_EQ(default_manifest_url(), "https://downloads.quorvane.app/addons/manifest.json");
  EXPECT_EQ(fallback_manifest_url(), "https://quorvane.app/api/app/addons");
}

TEST(ManifestUrl, OnlyAnAcceptedLoopbackHttpAddressOpensItsOrigin) {
  struct OriginCase {
    std::string manifest;
    std::string origin;
  };
  const std::vector<OriginCase> cases = {
      {"http://127.0.0.1:8080/addons/manifest.json", "http://127.0.0.1:8080"},
      {"http://localhost:9?x=/y", "http://localhost:9"},
      {"http://localhost:9", "http://localhost:9"},
      {default_manifest_url(), ""},
      {"https://127.0.0.1:8080/m.json", ""},
      {"http://localhost/m.json", ""},
      {"http://localhost:@example.org/m.json", ""},
      {"http://[::1]:8080/m.json", ""},
      {" http://localhost:9/m.json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(loopback_origin_of(c.manifest), c.origin);
  }
}

}  // namespace
}  // namespace quorvane::addons
