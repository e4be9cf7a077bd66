#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode helpers over UTF-8 text. Inputs are expected to be valid UTF-8; an invalid byte is
// treated as one code point that is neither white space nor changed by case mapping, so nothing
// here reads past the input or drops bytes.
namespace quorvane::base {

// True for code points with the Unicode White_Space property (U+00A0 and U+3000 are, U+200B and
// U+FEFF are not).
bool is_unicode_whitespace(char32_t c);

// Removes White_Space code points from both ends.
std::string trim_unicode_whitespace(std::string_view utf8);

// Full Unicode lower-casing in the root locale, so the result never depends on the user's
// language settings ("İ" becomes "i̇", a word-final "Σ" becomes "ς").
std::string to_lower_unicode(std::string_view utf8);
// Full Unicode upper-casing in the root locale ("ß" becomes "SS", "ŉ" becomes "ʼN").
std::string to_upper_unicode(std::string_view utf8);

// Number of Unicode scalar values.
std::size_t count_scalars(std::string_view utf8);

// The last n scalar values (the whole text when it has fewer).
std::string last_scalars(std::string_view utf8, std::size_t n);

}  // namespace quorvane::base
