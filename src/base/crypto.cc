/*
 * Wraps libcrypto for SHA-256 and random bytes, and does base64 by hand in two alphabets. encode
 * and decode share the bit work; each public function picks the alphabet. base64_decode strips up
 * to two "=" before calling decode, which only accepts unpadded text. A failing digest or random
 * source aborts through die rather than returning.
 */
#include "base/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace quorvane::base {
namespace {

constexpr std::string_view STANDARD_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Prints the first OpenSSL error code queued for this thread.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "crypto: %s failed (error %lu); stopping\n", what, ERR_get_error());
  std::abort();
}

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters are reserved for each started group of three bytes, which covers the padded
  // length.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  // Each full group forms 24 bits split into four 6-bit indices; for example, "foo" = 0x666F6F
  // gives 25, 38, 61, 47, which is "Zm9v".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    out += alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte needs two characters (8 of 12 bits) and two bytes need three (16 of 18);
  // padding fills out to four.
  if (rest == 1) {
    const std::uint32_t group = byte(i) << 16;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded base64 in the given alphabet.
std::expected<std::string, std::string> decode(std::string_view text, std::string_view alphabet,
                                               std::string_view name) {
  // A length of 4k+1 leaves 6 bits, too few for a byte; 4k+2 and 4k+3 end in one or two bytes.
  if (text.size() % 4 == 1)
    return std::unexpected(std::string("invalid ") + std::string(name) + " length");
  // Every byte outside the alphabet maps to -1, so "=" and the other alphabet's characters are
  // refused.
  std::array<int, 256> values;
  values.fill(-1);
  for (std::size_t k = 0; k < alphabet.size(); ++k) {
    values[static_cast<unsigned char>(alphabet[k])] = static_cast<int>(k);
  }
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int v = values[static_cast<unsigned char>(text[k])];
    if (v < 0) {
      return std::unexpected("invalid " + std::string(name) + " character at offset " +
                             std::to_string(k));
    }
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    bit_count += 6;
    // Masking keeps only the undecoded remainder, under 8 bits, so bits never overflows; after two
    // characters, 12 bits give one byte and 4 remain.
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>(bits >> bit_count & 0xFF);
      bits &= (1u << bit_count) - 1;
    }
  }
  // Leftover bits belong to no byte; a canonical encoder leaves them zero.
  if (bits != 0) return std::unexpected("invalid " + std::string(name) + " trailing bits");
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // A failed digest or an unexpected length aborts instead of returning a zeroed digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    die("SHA-256");
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  return hex_lower(sha256(bytes));
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0x0F];
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count, so longer requests are filled in chunks of at most INT_MAX.
    const std::size_t chunk = std::min<std::size_t>(n - done, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) !=
        1) {
      die("the system random source");
    }
    done += chunk;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return encode(bytes, STANDARD_ALPHABET, true);
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // The standard form must be padded, so its length must be a multiple of four; only after up to
  // two "=" are removed does decode see the unpadded length.
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  // A third "=" or one in the middle shows up as a character outside the alphabet.
  return decode(body, STANDARD_ALPHABET, "base64");
}

std::string base64url_encode(std::string_view bytes) {
  return encode(bytes, URL_ALPHABET, false);
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  return decode(text, URL_ALPHABET, "base64url");
}

}  // namespace quorvane::base
