#pragma once

// Test-only: minisign keys and signature files made on the spot, so tests never need a real key.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"

namespace quorvane::updates::test {

struct SignOptions {
  bool prehashed = true;                // "ED" (BLAKE2b-512 of the bytes) or plain "Ed"
  std::optional<std::string> key_id{};  // written into the signature instead of the key's id
  std::string trusted_comment = "timestamp:1700000000\tfile:Quorvane";
  // When set, the global signature covers this comment while the file shows `trusted_comment`.
  std::optional<std::string> globally_signed_comment{};
};

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    key_id_ = base::random_bytes(8);
  }

  std::string key_id() const { return key_id_; }

  // Base64 of the two-line public-key file.
  std::string pubkey() const {
    std::string raw = "Ed" + key_id_ + as_text(public_key_);
    std::string file = "untrusted comment: minisign public key " +
                       base::hex_lower(bytes_of(key_id_)) + "\n" + base::base64_encode(raw) + "\n";
    return base::base64_encode(file);
  }

  // Base64 of the four-line signature file.
  std::string sign(std::string_view data, const SignOptions& options = {}) const {
    std::string message(data);
    if (options.prehashed) {
      message.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
    }
    std::string signature = detached(message);
    std::string raw =
        (options.prehashed ? "ED" : "Ed") + options.key_id.value_or(key_id_) + signature;
    std::string global =
        detached(signature + options.globally_signed_comment.value_or(options.trusted_comment));
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       base::base64_encode(raw) + "\ntrusted comment: " + options.trusted_comment +
                       "\n" + base::base64_encode(global) + "\n";
    return base::base64_encode(file);
  }

 private:
  template <std::size_t N>
  static std::string as_text(const std::array<unsigned char, N>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), N);
  }
  static std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return as_text(sig);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::string key_id_;
};

}  // namespace quorvane::updates::test
