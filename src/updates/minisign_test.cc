/*
 * Tests verify_minisign against signatures made by a test key, covering both forms, mismatched
 * data, keys, ids and comments, bad encodings and CRLF files.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "updates/test_signing.h"

namespace quorvane::updates {
namespace {

using test::SignOptions;
using test::TestKey;

// The literal is split so that "\x7f" is not read together with the letters that follow as a
// longer hex escape.
constexpr std::string_view PACKAGE =
    "\x7f"
    "ELF new program bytes";

TEST(Minisign, AcceptsBothSignatureFormsFromTheKey) {
  TestKey key;
  // The plain and prehashed forms must each verify; the flag is printed on failure.
  for (bool prehashed : {true, false}) {
    auto verified =
        verify_minisign(PACKAGE, key.pubkey(), key.sign(PACKAGE, {.prehashed = prehashed}));
    EXPECT_TRUE(verified.has_value()) << prehashed << ": " << verified.error();
  }
}

TEST(Minisign, RefusesWhatWasNotSignedByTheKey) {
  TestKey key;
  TestKey other;
  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string error;
  };
  // Each case must fail with exactly the named error, which also shows which step rejected it.
  const Case cases[] = {
      {"tampered bytes", std::string(PACKAGE) + "!", key.sign(PACKAGE),
       "the signature does not match the data"},
      {"tampered bytes, plain form", std::string(PACKAGE) + "!",
       key.sign(PACKAGE, {.prehashed = false}), "the signature does not match the data"},
      {"another key", std::string(PACKAGE), other.sign(PACKAGE),
       "the signature was made with another key"},
      {"wrong key id", std::string(PACKAGE), key.sign(PACKAGE, {.key_id = other.key_id()}),
       "the signature was made with another key"},
      // Same key id, different key: only the signature itself can tell.
      {"forged key id", std::string(PACKAGE), other.sign(PACKAGE, {.key_id = key.key_id()}),
       "the signature does not match the data"},
      {"altered trusted comment", std::string(PACKAGE),
       key.sign(PACKAGE, {.trusted_comment = "timestamp:1\tfile:other",
                          .globally_signed_comment = "timestamp:1\tfile:Quorvane"}),
       "the trusted comment does not match its signature"},
      {"not base64", std::string(PACKAGE), "not base64!", "the signature is not base64"},
      {"not a signature file", std::string(PACKAGE), base::base64_encode("hello\n"),
       "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(c.data, key.pubkey(), c.signature);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

TEST(Minisign, RefusesAnUnreadablePublicKey) {
  TestKey key;
  const std::string signature = key.sign(PACKAGE);
  // Empty text, non-base64, a file without the untrusted comment prefix, and a payload too short
  // for a key must all be refused.
  for (std::string pubkey :
       {std::string(""), std::string("%%%"), base::base64_encode("x\ny\n"),
        base::base64_encode("untrusted comment: k\n" + base::base64_encode("Ed12345678") + "\n")}) {
    EXPECT_FALSE(verify_minisign(PACKAGE, pubkey, signature).has_value()) << pubkey;
  }
}

TEST(Minisign, ToleratesWindowsLineEndings) {
  TestKey key;
  // Rewrites each line feed as "\r\n" inside the decoded file and re-encodes it.
  auto crlf = [](std::string base64) {
    std::string text = *base::base64_decode(base64), out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return base::base64_encode(out);
  };
  EXPECT_TRUE(verify_minisign(PACKAGE, crlf(key.pubkey()), crlf(key.sign(PACKAGE))).has_value());
}

}  // namespace
}  // namespace quorvane::updates
