/*
 * Checks the URL helpers row by row: which environment overrides are accepted, which URLs may
 * carry credentials, how origins normalise, how redirect targets resolve, what libcurl parses out
 * of a URL, and how components are percent-encoded. Each loop prints the input with a failure, so
 * the failing row is easy to find.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::net {
namespace {

// expected is none when the override must be refused; otherwise it is the trimmed text.
struct OverrideCase {
  std::string raw;
  std::optional<std::string> expected;
};

TEST(CheckOverrideUrl, AcceptsHttpsAndLoopbackWithPortOnly) {
  const std::vector<OverrideCase> cases = {
      {"https://site.example", "https://site.example"},
      {"https://site.example/api/", "https://site.example/api/"},
      {"https://site.example:8443", "https://site.example:8443"},
      {"  https://site.example \t\n", "https://site.example"},
      {"\u00A0\u3000https://site.example\u2028", "https://site.example"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1:9/base/", "http://127.0.0.1:9/base/"},
      {"http://localhost:8080/path?q=1", "http://localhost:8080/path?q=1"},
      // Refused: no host, wrong scheme or its case, plain http elsewhere or without a port.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://", std::nullopt},
      {"https:", std::nullopt},
      {"HTTPS://site.example", std::nullopt},
      {"Http://localhost:8080", std::nullopt},
      {"ftp://site.example", std::nullopt},
      {"site.example", std::nullopt},
      {"http://site.example", std::nullopt},
      {"http://site.example:8080", std::nullopt},
      {"http://localhost", std::nullopt},
      {"http://localhost/", std::nullopt},
      {"http://localhost:", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"http://[::1]:8080", std::nullopt},
      // Loopback prefixes that a parser resolves to another host, or that carry user info.
      {"http://localhost:@example.org", std::nullopt},
      {"http://localhost:80@evil", std::nullopt},
      {"http://localhost:80@evil/", std::nullopt},
      {"http://127.0.0.1.evil.com:1", std::nullopt},
      {"http://localhost.evil.com:1", std::nullopt},
      {"http://user@localhost:8080", std::nullopt},
      {"http://user:pw@127.0.0.1:8080", std::nullopt},
      {"https://site .example", std::nullopt},
      {std::string("https://site.example\0.evil", 26), std::nullopt},
      {"https://site.example\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_override_url(c.raw), c.expected) << "input: \"" << c.raw << "\"";
  }
}

TEST(IsLoopbackHttp, OnlyPlainHttpToALoopbackHost) {
  // Unlike the override check, no port is needed here and [::1] counts. User info that moves the
  // real host elsewhere yields false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://localhost:8080/x", true},
      {"http://127.0.0.1:1", true},
      {"http://[::1]:8080/", true},
      {"http://localhost/", true},
      {"https://localhost:8080", false},
      {"http://127.0.0.2:80", false},
      {"http://localhost:80@evil/", false},
      {"http://127.0.0.1.evil.com:1", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_loopback_http(url), expected) << url;
}

TEST(MaySendCredentials, HttpsOrLoopback) {
  // The empty string and ftp fail for different reasons: the first does not parse, and the second
  // is neither https nor http.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://site.example/api", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://localhost:1/api", true},
      {"http://site.example/api", false},
      {"http://localhost:80@evil/api", false},
      {"ftp://site.example/x", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(may_send_credentials(url), expected) << url;
}

TEST(UrlOrigin, NormalisesCaseAndDefaultPorts) {
  // Scheme and host are lower-cased, and a port equal to the scheme's default is dropped, so :443
  // on https and :80 on http vanish. User info, path, query and fragment never appear.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Site.Example/a/b?c#d", "https://site.example"},
      {"HTTPS://SITE.EXAMPLE:443/", "https://site.example"},
      {"https://site.example:8443/x", "https://site.example:8443"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"http://site.example:80/", "http://site.example"},
      {"http://user:pw@site.example/", "http://site.example"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"", ""},
      {"no scheme here", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_origin(url), expected) << url;
  // The check a caller makes before carrying a token across a redirect.
  EXPECT_NE(url_origin("https://site.example/a"), url_origin("https://cdn.site.example/a"));
  EXPECT_NE(url_origin("https://site.example/a"), url_origin("http://site.example/a"));
}

TEST(ResolveUrl, RedirectTargetsAgainstTheAddressThatAnswered) {
  struct Case {
    std::string base, reference;
    std::optional<std::string> expected;
  };
  // "../" from /x/y/list.json climbs to /x/, and dot segments that would climb above the root stop
  // there. The reference given an explicit length of 4 keeps its NUL and is refused.
  const std::vector<Case> cases = {
      {"https://a.example/x/y/list.json", "../files/ab", "https://a.example/x/files/ab"},
      {"https://a.example/x/y", "/z?q=1", "https://a.example/z?q=1"},
      {"https://a.example/x/y", "//b.example/p", "https://b.example/p"},
      {"https://a.example/x/y", "http://127.0.0.1:8080/p", "http://127.0.0.1:8080/p"},
      {"https://a.example/x/y", "q", "https://a.example/x/q"},
      {"https://a.example/x/y", "./../../../../q", "https://a.example/q"},
      {"not a url", "/p", std::nullopt},
      {"https://a.example/", std::string("/p\0x", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.reference);
    EXPECT_EQ(resolve_url(c.base, c.reference), c.expected);
  }
}

TEST(UrlParts, WhatLibcurlWouldConnectTo) {
  // The scheme comes back lower-cased, but the host keeps its case as written. The port is present
  // only because it is written out.
  const auto parts = url_parts("https://user:pw@Host.Example:8443/p");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "Host.Example");
  EXPECT_EQ(parts->port, "8443");
  EXPECT_TRUE(parts->has_user);
  EXPECT_TRUE(parts->has_password);
  const auto bare = url_parts("https://host.example/p");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_FALSE(bare->has_user);
  // A relative path alone has no scheme or host, so it yields none.
  EXPECT_FALSE(url_parts("/relative/only"));
}

TEST(UrlEncodeComponent, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(url_encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(url_encode_component("a b&c=d/e?f#g+h%"), "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25");
  // The ë is two UTF-8 bytes, and each one is encoded separately.
  EXPECT_EQ(url_encode_component("Zoë#1234"), "Zo%C3%AB%231234");
  // The explicit length keeps the NUL; bytes are encoded as unsigned, so 0xff becomes %FF.
  EXPECT_EQ(url_encode_component(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(url_encode_component(""), "");
}

}  // namespace
}  // namespace quorvane::net
