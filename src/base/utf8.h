#pragma once

#include <string>
#include <string_view>

// UTF-8 for bytes that come from outside (saved game data, downloads): checking, and decoding
// with replacement so that whatever the bytes were, the result is valid UTF-8.
namespace quorvane::base {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 is copied unchanged; every maximal invalid subsequence (the longest prefix of a
// well-formed sequence that cannot be completed, or else a single byte) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quorvane::base
