#include "base/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace quorvane::base {
namespace {

// Decodes the code point starting at byte i and advances i past it; an ill-formed sequence
// advances past its maximal prefix and yields -1.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// Steps back from byte i to the start of the code point that ends there.
UChar32 previous_code_point(std::string_view s, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_PREV(bytes, 0, pos, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim_unicode_whitespace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    const UChar32 c = next_code_point(utf8, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t previous = end;
    const UChar32 c = previous_code_point(utf8, previous);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(utf8.substr(begin, end - begin));
}

namespace {

using CaseMapping = std::int32_t (*)(const UCaseMap*, char*, std::int32_t, const char*,
                                     std::int32_t, UErrorCode*);

std::string map_case(std::string_view utf8, CaseMapping mapping) {
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // "" is ICU's root locale; a null locale would pick up the process default instead.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return std::string(utf8);

  const auto source_length = static_cast<std::int32_t>(utf8.size());
  // Case mapping rarely grows text much ("İ" becomes 3 bytes, "ß" becomes "SS"), so allow for
  // some growth and retry with the exact size ICU reports when that is not enough.
  std::string out(utf8.size() + utf8.size() / 2 + 4, '\0');
  std::int32_t needed = mapping(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                utf8.data(), source_length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(needed), '\0');
    needed = mapping(map.get(), out.data(), static_cast<std::int32_t>(out.size()), utf8.data(),
                     source_length, &status);
  }
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view utf8) {
  return map_case(utf8, ucasemap_utf8ToLower);
}

std::string to_upper_unicode(std::string_view utf8) {
  return map_case(utf8, ucasemap_utf8ToUpper);
}

std::size_t count_scalars(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) next_code_point(utf8, i);
  return count;
}

std::string last_scalars(std::string_view utf8, std::size_t n) {
  std::size_t begin = utf8.size();
  for (std::size_t taken = 0; taken < n && begin > 0; ++taken) previous_code_point(utf8, begin);
  return std::string(utf8.substr(begin));
}

}  // namespace quorvane::base
