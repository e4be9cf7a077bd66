#include "base/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace quorvane::base {
namespace {

std::string sample_text(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "{\"account\":\"ACCOUNT" + std::to_string(i % 97) +
            "\",\"savedAt\":" + std::to_string(i * 7919) + "}";
  }
  text.resize(size);
  return text;
}

std::uint32_t read_le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(GzipTest, HeaderIsFixedAndTrailerHoldsCrcAndLength) {
  const std::string data = sample_text(100000);
  const auto gz = gzip_bytes(data);
  ASSERT_TRUE(gz.has_value()) << gz.error();
  ASSERT_GT(gz->size(), 18u);
  EXPECT_EQ(gz->substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  EXPECT_EQ(read_le32(*gz, gz->size() - 8), crc);
  EXPECT_EQ(read_le32(*gz, gz->size() - 4), data.size());
  EXPECT_LT(gz->size(), data.size() / 4);  // it did compress
}

TEST(GzipTest, EmptyInputIsAFixedMember) {
  const auto gz = gzip_bytes("");
  ASSERT_TRUE(gz.has_value());
  // Header, the empty final block of deflate level 6, CRC 0, length 0.
  EXPECT_EQ(*gz, std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF\x03\x00"
                             "\x00\x00\x00\x00\x00\x00\x00\x00",
                             20));
}

TEST(GzipTest, SameInputGivesSameBytes) {
  const std::string data = sample_text(5000);
  EXPECT_EQ(gzip_bytes(data), gzip_bytes(data));
}

TEST(GzipTest, RoundTrips) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 2654435761u) >> 24);
  for (const std::string& data : {std::string(), std::string("x"), sample_text(1 << 20), binary}) {
    const auto gz = gzip_bytes(data);
    ASSERT_TRUE(gz.has_value());
    const auto back = gunzip_bytes(*gz, data.size());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, data);
  }
}

TEST(GzipTest, OutputCapIsEnforced) {
  const std::string data = sample_text(300000);
  const auto gz = gzip_bytes(data);
  ASSERT_TRUE(gz.has_value());
  EXPECT_TRUE(gunzip_bytes(*gz, data.size()).has_value());
  const auto capped = gunzip_bytes(*gz, data.size() - 1);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error(), "decompressed data larger than 299999 bytes");
  // A zip bomb is refused long before it is expanded in full.
  const auto bomb = gzip_bytes(std::string(50 << 20, '\0'));
  ASSERT_TRUE(bomb.has_value());
  EXPECT_EQ(gunzip_bytes(*bomb, 1000).error(), "decompressed data larger than 1000 bytes");
}

TEST(GzipTest, ReadsConcatenatedMembers) {
  const std::string both = *gzip_bytes("hello, ") + *gzip_bytes("world");
  EXPECT_EQ(gunzip_bytes(both, 100), "hello, world");
}

TEST(GzipTest, EveryTruncationIsAnError) {
  const std::string gz = *gzip_bytes(sample_text(3000));
  for (std::size_t length = 0; length < gz.size(); ++length) {
    EXPECT_FALSE(gunzip_bytes(gz.substr(0, length), 1 << 20).has_value()) << length;
  }
}

TEST(GzipTest, CorruptInputIsAnError) {
  const std::string data = sample_text(20000);
  const std::string gz = *gzip_bytes(data);

  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  std::string bad_length = gz;
  bad_length[bad_length.size() - 1] ^= 0x01;
  std::string bad_magic = gz;
  bad_magic[0] = 'x';
  std::string bad_block = gz;
  bad_block[10] = '\xFF';  // reserved block type

  struct Case {
    std::string name;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "unexpected end of gzip data"},
      {"truncated header", gz.substr(0, 5), "unexpected end of gzip data"},
      {"truncated body", gz.substr(0, gz.size() / 2), "unexpected end of gzip data"},
      {"missing trailer", gz.substr(0, gz.size() - 4), "unexpected end of gzip data"},
      {"crc", bad_crc, "incorrect data check"},
      {"length", bad_length, "incorrect length check"},
      {"magic", bad_magic, "incorrect header check"},
      {"block", bad_block, "invalid block type"},
      {"trailing garbage", gz + "junk", "unexpected data after the gzip stream"},
      {"plain text", "hello", "incorrect header check"},
  };
  for (const Case& c : cases) {
    const auto result = gunzip_bytes(c.input, 1 << 20);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::base

namespace quorvane::base {
namespace {

// Large inputs are deflated in blocks on several threads; the result must still be one gzip
// member that reads back exactly, with the fixed header, and the same bytes every time.
TEST(GzipTest, LargeInputsRoundTripThroughBlocks) {
  std::string data;
  for (int i = 0; data.size() < (9u << 20) + 12345; ++i) {
    data += "{\"key\":" + std::to_string(static_cast<long long>(i) * 7919 % 100003) +
            ",\"name\":\"item " + std::to_string(i) + "\"}\n";
  }
  auto first = gzip_bytes(data);
  auto second = gzip_bytes(data);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
  auto back = gunzip_bytes(*first, data.size());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(*back == data);
  EXPECT_LT(first->size(), data.size() / 3);
}

}  // namespace
}  // namespace quorvane::base
