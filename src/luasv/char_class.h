#pragma once

// The bytes the reader's names and numbers are made of: ASCII letters, digits and "_", whatever
// the locale, as the game's loader reads them. Internal to the reader.
namespace quorvane::luasv::detail {

inline bool is_alpha(unsigned char c) {
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
inline bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool is_name_start(unsigned char c) {
  return c == '_' || is_alpha(c);
}
inline bool is_name_char(unsigned char c) {
  return c == '_' || is_alpha(c) || is_digit(c);
}

}  // namespace quorvane::luasv::detail
