#include "addons/download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"
#include "net/http_client.h"
#include "tests/support/fake_downloads.h"
#include "tests/support/fake_server.h"

namespace quorvane::addons {
namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  // The rule's https hosts, with the fake host's origin let in the way an accepted loopback
  // QUORVANE_ADDONS_URL would.
  DownloadHosts hosts() const {
    return DownloadHosts{"quorvane.app", "bucket.example", "blob.example", server.base_url()};
  }

  test::FakeServer server;
  test::FakeDownloads downloads{server};
  AddonsClient client{hosts()};
};

TEST_F(DownloadTest, FetchesThePackageAsPublishedWithTheClientsHeadersOnly) {
  const std::string zip = pattern(70'000);
  const std::string url = downloads.publish({"zelvik", "1.0.0", zip, {"Zelvik"}, std::nullopt});
  const auto bytes = download_capped(client, url, zip.size(), PACKAGE_CAP);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, zip);
  EXPECT_TRUE(bytes_match(*bytes, zip.size(), base::sha256_hex(zip)));

  const auto log = downloads.requests_to("/addons/packages/zelvik-1.0.0.zip");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("User-Agent"), std::string(net::USER_AGENT));
  // Lengths and digests are of the package bytes: never ask for a compressed answer.
  EXPECT_EQ(log[0].header("Accept-Encoding"), std::nullopt);
}

TEST_F(DownloadTest, FourRedirectsAreFollowedAndAFifthIsNot) {
  const std::string zip = pattern(1000);
  const std::string target = downloads.serve("/addons/packages/z.zip", zip);
  struct Case {
    std::string tag;
    std::size_t hops;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"one", 1, std::nullopt},
      {"four", 4, std::nullopt},
      {"five", 5, "download: 302 Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    server.clear_log();
    const auto bytes =
        download_capped(client, downloads.redirect_chain(c.tag, c.hops, target), 1000, 1000);
    const std::size_t requests = server.requests().size();
    if (c.error) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), *c.error);
      // Four redirects followed, the fifth answer is the download's answer.
      EXPECT_EQ(requests, 5u);
      EXPECT_TRUE(downloads.requests_to("/addons/packages/z.zip").empty());
    } else {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(*bytes, zip);
      EXPECT_EQ(requests, c.hops + 1);
    }
  }
}

TEST_F(DownloadTest, EachHopIsResolvedAndCheckedByTheRule) {
  const std::string zip = pattern(300);
  downloads.serve("/addons/packages/z.zip", zip);
  test::FakeServer elsewhere;  // another loopback origin: not the manifest's
  elsewhere.on("GET", "/z.zip", test::Reply{.body = zip});
  struct Case {
    std::string location;
    int status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"../packages/z.zip", 302, std::nullopt},
      {"/addons/packages/z.zip", 307, std::nullopt},
      {downloads.url("/addons/packages/z.zip"), 308, std::nullopt},
      {"https://evil.example/z.zip", 302, "download: 302 Found"},
      {elsewhere.base_url() + "/z.zip", 301, "download: 301 Moved Permanently"},
      {"https://a.b.quorvane.app/z.zip", 303, "download: 303 See Other"},
      {"http://user@" + downloads.url("/addons/packages/z.zip").substr(7), 302,
       "download: 302 Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    downloads.redirect("/addons/hop/start.zip", c.location, c.status);
    const auto bytes = download_capped(client, downloads.url("/addons/hop/start.zip"), 300, 300);
    if (c.error) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), *c.error);
    } else {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(*bytes, zip);
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(DownloadTest, DeclaredAndDeliveredLengths) {
  using Shape = test::FakeDownloads::Shape;
  struct Case {
    std::string name;
    std::size_t delivered;
    Shape shape;
    std::uint64_t expected;
    std::optional<std::string> error;  // none: the delivered bytes come back
  };
  const std::vector<Case> cases = {
      {"exact", 5000, {}, 5000, std::nullopt},
      {"exact-chunked", 5000, {.chunk_size = 700}, 5000, std::nullopt},
      {"declared-other", 5000, {}, 4000, "download is 5000 bytes, expected 4000"},
      {"declared-more", 5000, {}, 6000, "download is 5000 bytes, expected 6000"},
      {"declared-garbage",
       5000,
       {.declared_length = "5e3"},
       5000,
       "download is 5e3 bytes, expected 5000"},
      // Declaring the expected length does not let more through.
      {"declared-right-delivers-more",
       5000,
       {.declared_length = "4000", .chunk_size = 1000},
       4000,
       "download is larger than 4000 bytes"},
      {"undeclared-more", 5000, {.chunk_size = 1000}, 4500, "download is larger than 4500 bytes"},
      // Fewer bytes come back; bytes_match then refuses them.
      {"undeclared-less", 3000, {.chunk_size = 1000}, 5000, std::nullopt},
      {"status", 5000, {.status = 503}, 5000, "download: 503 Service Unavailable"},
      {"status-with-a-large-body", 5000, {.status = 404}, 10, "download: 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/addons/packages/" + c.name + ".zip";
    const std::string url = downloads.serve(path, pattern(c.delivered));
    downloads.shape(path, c.shape);
    const auto bytes = download_capped(client, url, c.expected, PACKAGE_CAP);
    if (c.error) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), *c.error);
    } else {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(*bytes, pattern(c.delivered));
      EXPECT_EQ(bytes_match(*bytes, c.expected, base::sha256_hex(pattern(c.expected))),
                c.delivered == c.expected);
    }
  }
}

TEST_F(DownloadTest, RefusedBeforeAnythingIsSent) {
  const std::string url = downloads.serve("/addons/packages/z.zip", pattern(100));
  struct Case {
    std::string url;
    std::uint64_t expected, cap;
  };
  const Case cases[] = {
      {url, 101, 100},  // the cap bounds the expected size
      {"https://evil.example/z.zip", 100, 100},
      {"http://localhost:" + std::to_string(server.port()) + "/addons/packages/z.zip", 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto bytes = download_capped(client, c.url, c.expected, c.cap);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), "download not allowed");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, TransportFailureIsADownloadError) {
  std::string closed;
  {
    test::FakeServer gone;
    closed = gone.base_url();
  }
  AddonsClient to_closed(DownloadHosts{"quorvane.app", "", "", closed});
  const auto bytes = download_capped(to_closed, closed + "/z.zip", 10, 10);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_TRUE(bytes.error().starts_with("download: error sending request: ")) << bytes.error();
}

TEST_F(DownloadTest, OneDeadlineSpansEveryHop) {
  // Each answer comes well within the time-out; all three together do not.
  server.on("GET", "/slow/1",
            test::Reply{.status = 302, .headers = {{"Location", "/slow/2"}}, .delay = 300ms});
  server.on("GET", "/slow/2",
            test::Reply{.status = 302, .headers = {{"Location", "/slow/3"}}, .delay = 300ms});
  server.on("GET", "/slow/3", test::Reply{.body = "late", .delay = 300ms});
  const auto response = client.get(server.base_url() + "/slow/1", 700ms, 100, {}, {});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, net::ErrorKind::Timeout) << response.error().message;
}

TEST(BytesMatch, LengthAndDigestInEitherCaseTrimmed) {
  const std::string bytes = "package bytes";
  const std::string hex = base::sha256_hex(bytes);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string digest;
    bool match;
  };
  const std::vector<Case> cases = {
      {"lower", bytes.size(), hex, true},
      {"upper with a final new line", bytes.size(), upper + "\n", true},
      {"spaces around", bytes.size(), "  " + hex + "\t ", true},
      {"no-break space", bytes.size(), hex + "\xc2\xa0", true},
      {"size off by one", bytes.size() + 1, hex, false},
      {"shorter size", bytes.size() - 1, hex, false},
      {"digest of other bytes", bytes.size(), base::sha256_hex("other"), false},
      {"digest cut short", bytes.size(), hex.substr(0, 63), false},
      {"digest with a space inside", bytes.size(), hex.substr(0, 32) + " " + hex.substr(32), false},
      {"empty digest", bytes.size(), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes_match(bytes, c.size, c.digest), c.match);
  }
  EXPECT_TRUE(bytes_match("", 0, base::sha256_hex("")));
}

}  // namespace
}  // namespace quorvane::addons
