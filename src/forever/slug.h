#pragma once

#include <string_view>

namespace quorvane::forever {

// Whether `slug` is a Forever character slug: 1 to 32 lower-case or caseless letters (Unicode
// Ll and Lo), a hyphen-minus, and 1 to 32 more, nothing before or after, not even a final line
// break. Digits, capitals, spaces, apostrophes and broken UTF-8 never match. The pattern is
// compiled once per process on first use and shared; thread-safe.
bool is_forever_slug(std::string_view slug);

}  // namespace quorvane::forever
