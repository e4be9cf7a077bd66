#include "sheet/game_text.h"

#include <memory>

#include "sheet/unicode_pattern.h"

namespace quorvane::sheet {
namespace {

// Compiled once, on first use; a compiled pattern is read-only and shared between threads (each
// match brings its own match data).
const pcre2_code* link_pattern() {
  static const Code code =
      compile_unicode_pattern(R"(\|c[^|]*\|H([a-z]+):(-?\d+)[^|]*\|h\[([^\]]*)\]\|h\|r)");
  return code.get();
}
const pcre2_code* colour_pattern() {
  static const Code code = compile_unicode_pattern(R"(\|c(?:[0-9a-fA-F]{8}|n[A-Za-z0-9_]+:)|\|r)");
  return code.get();
}

// Replaces every match of `code` in `text`, left to right without overlaps, with what `replace`
// appends for it. Neither pattern matches the empty text, so each match moves forward.
template <class Replace>
std::string replace_all(const pcre2_code* code, std::string_view text, Replace replace) {
  const MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  std::string out;
  out.reserve(text.size());
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE start = 0;
  while (start <= text.size()) {
    const int rc = pcre2_match(code, subject, text.size(), start, 0, data.get(), nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (ovector[1] <= ovector[0]) break;
    out.append(text.substr(start, ovector[0] - start));
    auto group = [&](int i) {
      return text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
    };
    replace(out, group);
    start = ovector[1];
  }
  if (start < text.size()) out.append(text.substr(start));
  return out;
}

}  // namespace

std::string clean_game_text(std::string_view text) {
  if (text.find('|') == std::string_view::npos) return std::string(text);
  const std::string linked = replace_all(link_pattern(), text, [](std::string& out, auto group) {
    out += '[';
    out += group(3);
    out += "] (";
    out += group(1);
    out += ' ';
    out += group(2);
    out += ')';
  });
  return replace_all(colour_pattern(), linked, [](std::string&, auto) {});
}

}  // namespace quorvane::sheet
