/*
 * Verifies minisign signatures with libsodium. Both files arrive base64-encoded. Each is decoded,
 * split into lines and parsed into a fixed-size struct. verify_minisign then checks the key id,
 * then the data signature over the bytes or their BLAKE2b hash, then the global signature over the
 * signature and the trusted comment.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crypto.h"

namespace quorvane::updates {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Size of the key id that sits after the two algorithm bytes in both the key and the signature
// payloads.
constexpr std::size_t KEY_ID_BYTES = 8;

// Parsed public key: the payload is "Ed", then KEY_ID_BYTES of id, then the Ed25519 key.
struct PublicKey {
  std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// Parsed signature file; prehashed is set when the algorithm bytes read "ED".
struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Lines of a text file; a final line feed is optional and "\r\n" endings are tolerated.
std::vector<std::string_view> split_lines(std::string_view text) {
  // A trailing line feed ends the loop on empty text, so it adds no empty last line, but blank
  // lines in the middle are kept as empty entries.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes with no bounds check; every caller first checks the decoded size, so from
// holds at least N bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

std::expected<std::string, std::string> decode_file(std::string_view base64,
                                                    std::string_view what) {
  auto text = base::base64_decode(base64);
  if (!text) return std::unexpected(std::string(what) + " is not base64");
  return text;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64) {
  auto file = decode_file(base64, "the public key");
  if (!file) return std::unexpected(file.error());
  auto lines = split_lines(*file);
  // The key file must be exactly two lines: the untrusted comment and the base64 payload.
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
    return std::unexpected("the public key is not a minisign public key");
  }
  auto raw = base::base64_decode(lines[1]);
  // The payload must be 2 + 8 + crypto_sign_PUBLICKEYBYTES bytes and start with "Ed"; the
  // prehashed tag is not accepted for keys.
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES ||
      !raw->starts_with("Ed")) {
    return std::unexpected("the public key is not a minisign public key");
  }
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2));
  copy_into(key.key, std::string_view(*raw).substr(2 + KEY_ID_BYTES));
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view base64) {
  auto file = decode_file(base64, "the signature");
  if (!file) return std::unexpected(file.error());
  auto lines = split_lines(*file);
  // Four lines: untrusted comment, signature payload, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX)) {
    return std::unexpected("the signature is not a minisign signature");
  }
  auto raw = base::base64_decode(lines[1]);
  auto global = base::base64_decode(lines[3]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::unexpected("the signature is not a minisign signature");
  }
  Signature sig;
  // The size check above already passed, so only the first two bytes decide the form; any tag
  // other than "ED" or "Ed" is refused.
  if (raw->starts_with("ED")) {
    sig.prehashed = true;
  } else if (!raw->starts_with("Ed")) {
    return std::unexpected("the signature uses an unknown algorithm");
  }
  copy_into(sig.key_id, std::string_view(*raw).substr(2));
  copy_into(sig.signature, std::string_view(*raw).substr(2 + KEY_ID_BYTES));
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

bool verify_detached(const std::array<std::uint8_t, crypto_sign_BYTES>& signature,
                     std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view bytes,
                                                 std::string_view pubkey_base64,
                                                 std::string_view signature_base64) {
  // libsodium must be initialized before any of its calls; repeated calls are harmless.
  if (sodium_init() < 0) return std::unexpected("the signature library cannot start");
  auto key = read_public_key(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto sig = read_signature(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  // Compares ids only, which is cheap. A forged id on another key's signature passes here and
  // fails at the signature check.
  if (sig->key_id != key->key_id) {
    return std::unexpected("the signature was made with another key");
  }

  std::string prehash;
  std::string_view message = bytes;
  if (sig->prehashed) {
    // crypto_generichash is BLAKE2b; the output length crypto_generichash_BYTES_MAX (64 bytes) is
    // the prehashed form's digest size, and no key is used.
    prehash.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(prehash.data()), prehash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    message = prehash;
  }
  if (!verify_detached(sig->signature, message, *key)) {
    return std::unexpected("the signature does not match the data");
  }

  // The global signature covers the raw signature bytes followed by the trusted comment text, so
  // neither can be swapped alone.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()),
                             sig->signature.size());
  global_message += sig->trusted_comment;
  if (!verify_detached(sig->global_signature, global_message, *key)) {
    return std::unexpected("the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace quorvane::updates
