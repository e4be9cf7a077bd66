#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// Digests, the system's random source and the base64 forms, over OpenSSL's libcrypto.
namespace quorvane::base {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// n bytes from the cryptographic random source. If the source fails the process aborts with a
// message: callers use these bytes for secrets, and weak bytes would be worse than stopping.
std::string random_bytes(std::size_t n);

// Standard base64 (RFC 4648 section 4) with "=" padding. Decoding is strict: no white space, the
// length a multiple of four, padding only at the end, and unused bits zero.
std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

// URL-safe base64 (RFC 4648 section 5) without padding; decoding refuses "=" and the other
// alphabet's "+" and "/".
std::string base64url_encode(std::string_view bytes);
std::expected<std::string, std::string> base64url_decode(std::string_view text);

}  // namespace quorvane::base
