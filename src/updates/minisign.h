#pragma once

#include <expected>
#include <string>
#include <string_view>

// Checks minisign signatures: the public-key and signature files are given as base64 of their
// text forms, the way the updater carries them.
namespace quorvane::updates {

// Verifies `bytes` against a signature file made by the secret half of `pubkey`. Both the plain
// ("Ed") and the pre-hashed ("ED", BLAKE2b-512 of the bytes) forms are accepted; the key ids must
// match, and the trusted comment's global signature must hold too, so the comment cannot be
// swapped. The error is one short line saying which step failed.
std::expected<void, std::string> verify_minisign(std::string_view bytes,
                                                 std::string_view pubkey_base64,
                                                 std::string_view signature_base64);

}  // namespace quorvane::updates
