#include "forever/slug.h"

#include "sheet/unicode_pattern.h"

namespace quorvane::forever {

namespace {

// `\z`, not `$`: a `$` would also accept a slug that ends in "\n".
constexpr std::string_view FOREVER_SLUG_PATTERN =
    "^[\\p{Ll}\\p{Lo}]{1,32}-[\\p{Ll}\\p{Lo}]{1,32}\\z";

// Compiled without PCRE2_MATCH_INVALID_UTF: in that mode each valid run of a broken text is
// matched on its own, and `\z` then matches where the broken bytes begin. Here a broken text
// fails the match as a whole.
const pcre2_code* forever_slug_regex() {
  static const sheet::Code code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return sheet::Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FOREVER_SLUG_PATTERN.data()),
                                     FOREVER_SLUG_PATTERN.size(), PCRE2_UTF | PCRE2_UCP, &error,
                                     &offset, nullptr));
  }();
  return code.get();
}

}  // namespace

bool is_forever_slug(std::string_view slug) {
  const pcre2_code* code = forever_slug_regex();
  if (code == nullptr) return false;
  const sheet::MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return false;
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(slug.data()), slug.size(), 0, 0, data.get(),
                     nullptr) >= 0;
}

}  // namespace quorvane::forever
