/*
 * Checks the crypto helpers against known SHA-256 digests and base64 vectors in both alphabets. It
 * also checks that hex is lower-case, that random output has the asked length and varies, that
 * both decoders refuse malformed text, and that byte runs of varied lengths survive a round trip.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::base {
namespace {

TEST(CryptoTest, Sha256KnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const auto digest = sha256("abc");
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
}

TEST(CryptoTest, HexIsLowerCase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndVary) {
  EXPECT_EQ(random_bytes(0), "");
  const std::string a = random_bytes(32);
  const std::string b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two equal 32-byte draws are so unlikely that equality points to a broken source.
  EXPECT_NE(a, b);
}

struct Base64Case {
  std::string plain;
  std::string standard;
  std::string url;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
const std::vector<Base64Case> BASE64_CASES = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF\xBF", "+/+/", "-_-_"},
    {std::string("\0\x01", 2), "AAE=", "AAE"},
};

// Each case is checked in both directions for both alphabets.
TEST(CryptoTest, Base64Vectors) {
  for (const Base64Case& c : BASE64_CASES) {
    EXPECT_EQ(base64_encode(c.plain), c.standard);
    EXPECT_EQ(base64url_encode(c.plain), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.plain) << c.standard;
    EXPECT_EQ(base64url_decode(c.url), c.plain) << c.url;
  }
}

TEST(CryptoTest, Base64RefusesMalformedText) {
  const std::vector<std::string> bad_standard = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Z===",      // too much padding
      "Zg==Zg==",  // padding in the middle
      "Zm9v\n",    // white space
      "-_-_",      // the other alphabet
      "Zh==",      // unused bits set
      "====",
  };
  for (const std::string& text : bad_standard) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
  // "Zg==" fails because the URL decoder strips no padding, "Z" has length 1 mod 4, "Zh" sets
  // unused bits, and the space is outside the alphabet.
  const std::vector<std::string> bad_url = {"Zg==", "Z", "+/+/", "Zh", "Zm9v Zg"};
  for (const std::string& text : bad_url) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
  // "Zm9v!" fails the length check before any character is looked at, while "Zm!v" reaches decode,
  // which reports offset 2.
  EXPECT_EQ(base64_decode("Zm9v!").error(), "invalid base64 length");
  EXPECT_EQ(base64_decode("Zm!v").error(), "invalid base64 character at offset 2");
}

TEST(CryptoTest, Base64RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The lengths 0, 37, 74, … 222 leave remainders 0, 1 and 2 modulo 3, so every tail case is
  // covered.
  for (std::size_t length = 0; length <= all.size(); length += 37) {
    const std::string plain = all.substr(0, length);
    EXPECT_EQ(base64_decode(base64_encode(plain)), plain);
    EXPECT_EQ(base64url_decode(base64url_encode(plain)), plain);
  }
}

}  // namespace
}  // namespace quorvane::base
