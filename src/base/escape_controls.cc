/*
 * Both public functions run one byte scan that writes C0 controls, DEL and two-byte UTF-8 C1
 * characters as \xNN. Only escape_controls also escapes the backslash.
 */
#include "base/escape_controls.h"

namespace quorvane::base {

namespace {

void append_hex(std::string& out, unsigned char c) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 0xF]);
}

// A continuation byte from 0x80 to 0x9F must follow 0xC2, so a lone 0xC2 at the end is copied as
// it is.
bool is_c1_lead(std::string_view text, std::size_t i) {
  // U+0080..U+009F: terminals act on some of these too.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

std::string escape(std::string_view text, bool backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || (backslash && c == '\\')) {
      append_hex(out, c);
    } else if (is_c1_lead(text, i)) {
      append_hex(out, c);
      // Both bytes of the C1 character are escaped and the index moves past the second; for
      // example, 0xC2 0x85 becomes \xc2\x85.
      append_hex(out, static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  return escape(text, true);
}

std::string keep_one_line(std::string_view line) {
  return escape(line, false);
}

}  // namespace quorvane::base
