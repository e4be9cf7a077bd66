#include "luasv/table_finder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "luasv/long_bracket.h"

namespace quorvane::luasv::detail {

void TableFinder::run() {
  static constexpr auto INTERESTING = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'"', '\'', '-', '[', '{', '}'}) table[c] = true;
    return table;
  }();
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin;
  const char* next_report = begin;
  std::vector<std::size_t> open;
  std::vector<Span> found;
  while (p < end) {
    if (p >= next_report) {
      // Hands over what was found every so often, so the reader can use it early.
      report(found, static_cast<std::size_t>(p - begin));
      if (stop_.load(std::memory_order_relaxed)) return;
      next_report = p + std::min(REPORT_EVERY, end - p);
    }
    if (!INTERESTING[static_cast<unsigned char>(*p)]) {
      ++p;
      continue;
    }
    switch (*p) {
      case '"':
      case '\'': {
        const char quote = *p++;
        for (;;) {
          if (p >= end) return report_end(found);
          if (*p == '\\') {
            if (end - p < 2) return report_end(found);
            p += 2;
          } else if (*p++ == quote) {
            break;
          }
        }
        break;
      }
      case '-':
        if (end - p >= 2 && p[1] == '-') {
          p += 2;
          if (const auto level = long_bracket_at(p, end); level >= 0) {
            const char* closer = long_closer(p + level + 2, end, level);
            if (closer == nullptr) return report_end(found);
            p = closer + level + 2;
          } else {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = nl ? static_cast<const char*>(nl) : end;
          }
        } else {
          ++p;
        }
        break;
      case '[':
        if (const auto level = long_bracket_at(p, end); level >= 0) {
          const char* closer = long_closer(p + level + 2, end, level);
          if (closer == nullptr) return report_end(found);
          p = closer + level + 2;
        } else {
          ++p;
        }
        break;
      case '{':
        open.push_back(static_cast<std::size_t>(p - begin));
        ++p;
        break;
      default: {  // '}'
        if (open.empty()) return report_end(found);
        const auto close = static_cast<std::size_t>(p - begin);
        if (close - open.back() + 1 >= min_bytes_) found.push_back({open.back(), close});
        open.pop_back();
        ++p;
        break;
      }
    }
  }
  report_end(found);
}

void TableFinder::take_new(std::unordered_map<std::size_t, std::size_t>& out) {
  if (!fresh_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  fresh_.store(false, std::memory_order_relaxed);
  for (const Span& span : handed_) out.emplace(span.open, span.close);
  handed_.clear();
}

void TableFinder::report(std::vector<Span>& found, std::size_t passed) {
  if (!found.empty()) {
    std::lock_guard lock(mutex_);
    handed_.insert(handed_.end(), found.begin(), found.end());
    fresh_.store(true, std::memory_order_release);
    found.clear();
  }
  passed_.store(passed, std::memory_order_release);
}

}  // namespace quorvane::luasv::detail
