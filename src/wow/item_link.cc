#include "wow/item_link.h"

#include <charconv>

namespace quorvane::wow {

std::optional<std::int64_t> item_id_from_link(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  constexpr std::string_view MARK = "|Hitem:";
  const std::size_t at = text->find(MARK);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = text->data() + at + MARK.size();
  const char* end = text->data() + text->size();
  const char* last = first;
  while (last != end && *last >= '0' && *last <= '9') ++last;
  // from_chars refuses an empty run and one past the int64 range; no sign can reach it, since
  // only digits were taken.
  std::int64_t id = 0;
  const auto [ptr, ec] = std::from_chars(first, last, id);
  if (ec != std::errc{} || ptr != last || id < 1) return std::nullopt;
  return id;
}

}  // namespace quorvane::wow
