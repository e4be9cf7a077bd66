#include "base/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"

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

// Read piece by piece, across members, the text comes out whole; a fault surfaces as an error
// once the reader gets to it, after the good pieces before it.
TEST(GzipTest, StreamGivesTheTextInBoundedPieces) {
  const std::string first = sample_text(20000);
  const std::string gz = *gzip_bytes(first) + *gzip_bytes("and more");
  GunzipStream stream(gz, 1000);
  std::string joined;
  for (;;) {
    auto piece = stream.next();
    ASSERT_TRUE(piece.has_value()) << piece.error();
    if (piece->empty()) break;
    EXPECT_LE(piece->size(), 1000u);
    joined += *piece;
  }
  EXPECT_TRUE(joined == first + "and more");

  std::string corrupt = *gzip_bytes(first);
  corrupt[corrupt.size() - 5] ^= 0x55;  // the checksum
  GunzipStream bad(corrupt, 1000);
  std::string read;
  std::expected<std::string_view, std::string> piece;
  while ((piece = bad.next()) && !piece->empty()) read += *piece;
  ASSERT_FALSE(piece.has_value());
  EXPECT_EQ(piece.error(), "incorrect data check");
  EXPECT_TRUE(read == first);
  EXPECT_FALSE(bad.next().has_value());  // and stays failed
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

namespace quorvane::base {
namespace {

constexpr std::size_t MIB = 1 << 20;

// Snapshot-like JSON records from a seeded generator: compressible, but not one repeated line.
// Every draw is its own statement so the text does not depend on evaluation order.
std::string json_like_text(std::size_t size) {
  static constexpr std::array<std::string_view, 8> WORDS = {"Thrall",      "Stormwind", "Orgrimmar",
                                                            "Hearthstone", "Felwood",   "Azshara",
                                                            "Mulgore",     "Tanaris"};
  std::mt19937 rng(1234567);
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    const unsigned id = rng() % 1000000;
    const unsigned first = rng() % WORDS.size();
    const unsigned second = rng() % WORDS.size();
    const unsigned level = rng() % 80;
    const unsigned gold = rng();
    text += "{\"id\":";
    text += std::to_string(id);
    text += ",\"name\":\"";
    text += WORDS[first];
    text += ' ';
    text += WORDS[second];
    text += "\",\"level\":";
    text += std::to_string(level);
    text += ",\"gold\":";
    text += std::to_string(gold);
    text += "},\n";
  }
  text.resize(size);
  return text;
}

// The size of piece number i; the last piece is cut to what is left.
using Split = std::function<std::size_t(std::size_t)>;

std::expected<std::string, std::string> gzip_in_pieces(std::string_view data, const Split& split) {
  GzipStream stream;
  for (std::size_t i = 0; !data.empty(); ++i) {
    const std::size_t piece = std::min(split(i), data.size());
    stream.write(data.substr(0, piece));
    data.remove_prefix(piece);
  }
  return stream.finish();
}

// SHA-256 of what gzip_bytes gave for prefixes of json_like_text before the streaming writer
// existed: stored archive digests depend on these exact bytes.
struct PinnedOutput {
  std::size_t size;
  std::string_view sha256;
};
constexpr std::array<PinnedOutput, 8> PINNED = {{
    {0, "ac73670af3abed54ac6fb4695131f4099be9fbe39d6076c5d0264a6bbdae9d83"},
    {1, "002a3ef579e01b92f10ef342e82744b78a155d7262a5c2300df1c5e5835af6f6"},
    {4 * MIB - 1, "838df9e4117808c8811af418892ab774baf17071814ee567fa14d7ecff40f454"},
    {4 * MIB, "6498ef7c706c29e1b5918c15a3663a0b63d534e8d109b9ac38b0edea75f3ad87"},
    {4 * MIB + 1, "6c611332c58ed0eeb4cd52f02316466a395aec6c2d3234f6b7e03f980d892e26"},
    {5 * MIB, "5cff7c7abf11633c2395575c4cfdeab9043609ba539a6792de78abcd79d5e7a2"},
    {6 * MIB + MIB / 2, "2d1a255ebd8d5218d388d370fcdea1e663b682e7a52f1300734bb68a59655ccd"},
    // More blocks than may wait at once, so write() waits and block buffers are reused.
    {24 * MIB + 12345, "bae66dd0b407170dbb712592851a27403b6460465ff7257112406a799ada4caa"},
}};

TEST(GzipStreamTest, GivesTheSameBytesAsBeforeHoweverTheInputIsSplit) {
  const std::vector<std::size_t> uneven = {0, 1, 7, 0, 4093, MIB + 3};
  const std::vector<std::pair<std::string, Split>> splits = {
      {"one piece", [](std::size_t) { return std::numeric_limits<std::size_t>::max(); }},
      {"uneven",
       [&](std::size_t i) {
         return i < uneven.size() ? uneven[i] : std::numeric_limits<std::size_t>::max();
       }},
      // Each piece ends exactly on a block boundary: no byte yet says the block is not the last.
      {"whole blocks", [](std::size_t) { return MIB; }},
  };
  const std::string text = json_like_text(PINNED.back().size);
  for (const PinnedOutput& pinned : PINNED) {
    const std::string_view data = std::string_view(text).substr(0, pinned.size);
    const auto whole = gzip_bytes(data);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(sha256_hex(*whole), pinned.sha256) << pinned.size;
    for (const auto& [name, split] : splits) {
      const auto streamed = gzip_in_pieces(data, split);
      ASSERT_TRUE(streamed.has_value()) << streamed.error();
      EXPECT_EQ(sha256_hex(*streamed), pinned.sha256) << pinned.size << " " << name;
    }
    const auto back = gunzip_bytes(*whole, data.size());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_TRUE(*back == data) << pinned.size;
  }
}

// Workers may be compressing, blocks may wait in the queue, a full block may be held back: the
// destructor must stop all of it without hanging or leaking (the sanitizer build checks leaks).
TEST(GzipStreamTest, DestroyedWithoutFinishStopsItsWorkers) {
  const std::string text = json_like_text(24 * MIB + 12345);
  for (const std::size_t size : {MIB, 4 * MIB, 4 * MIB + 1, text.size()}) {
    GzipStream stream;
    stream.write(std::string_view(text).substr(0, size));
  }
}

TEST(GzipStreamTest, FinishesOnce) {
  const std::string text = json_like_text(4 * MIB + 1);
  for (const std::size_t size : {std::size_t{5}, text.size()}) {
    GzipStream stream;
    stream.write(std::string_view(text).substr(0, size));
    const auto first = stream.finish();
    ASSERT_TRUE(first.has_value()) << first.error();
    stream.write("more");
    const auto second = stream.finish();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "the gzip stream was already finished");
    EXPECT_EQ(gunzip_bytes(*first, size), std::string_view(text).substr(0, size));
  }
}

}  // namespace
}  // namespace quorvane::base
