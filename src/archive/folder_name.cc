/*
 * Makes a name usable as one path component. After trimming Unicode white space, it decodes the
 * UTF-8 one code point at a time. Kept characters are copied byte for byte; each other code point,
 * and each ill-formed sequence, becomes a single "_". Dots and spaces are then stripped from both
 * ends.
 */
#include "archive/folder_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "base/text.h"

namespace quorvane::archive {
namespace {

// ASCII keeps only letters, digits, space, "-", "_" and "."; above that, alphabetic characters and
// the three number categories are kept, so emoji and U+FFFD become "_".
bool is_kept(UChar32 c) {
  if (c < 0) return false;  // an ill-formed sequence
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '.';
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace

std::string sanitize_folder_name(std::string_view name) {
  const std::string trimmed = base::trim_unicode_whitespace(name);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto length = static_cast<std::int32_t>(trimmed.size());

  std::string mapped;
  mapped.reserve(trimmed.size());
  std::int32_t pos = 0;
  while (pos < length) {
    const std::int32_t start = pos;
    UChar32 c = 0;
    // U8_NEXT moves pos past one sequence and sets c negative when the sequence is ill-formed, so
    // a lone 0xFF yields one "_".
    U8_NEXT(bytes, pos, length, c);
    if (is_kept(c)) {
      mapped.append(trimmed, static_cast<std::size_t>(start),
                    static_cast<std::size_t>(pos - start));
    } else {
      mapped.push_back('_');
    }
  }

  // Trimming dots also rules out "." and "..", which would name the folder itself or its parent.
  const std::size_t begin = mapped.find_first_not_of(". ");
  // Nothing but dots and spaces, as in "...", gives "_".
  if (begin == std::string::npos) return "_";
  const std::size_t end = mapped.find_last_not_of(". ");
  return mapped.substr(begin, end - begin + 1);
}

}  // namespace quorvane::archive
