#include "luasv/table_finder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "luasv/long_bracket.h"

namespace quorvane::luasv::detail {

namespace {

// Where the next token starts after white space and comments, skipped as the reader skips them;
// nullptr when a long comment is left unfinished.
const char* next_token(const char* p, const char* end) {
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f')) ++p;
    if (end - p < 2 || p[0] != '-' || p[1] != '-') return p;
    p += 2;
    if (const auto level = long_bracket_at(p, end); level >= 0) {
      const char* closer = long_closer(p + level + 2, end, level);
      if (closer == nullptr) return nullptr;
      p = closer + level + 2;
    } else {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      p = nl ? static_cast<const char*>(nl) : end;
    }
  }
}

}  // namespace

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
  std::vector<Open> open;
  std::vector<Span> found;
  // The brace that a plain "[" leads to: a table there is a key. Each look-ahead passes only
  // white space and comments up to the next token, so no text is looked at ahead twice.
  const char* key_brace = nullptr;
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
          key_brace = next_token(p + 1, end);
          ++p;
        }
        break;
      case '{':
        open.push_back({.at = static_cast<std::size_t>(p - begin), .key = p == key_brace});
        ++p;
        break;
      default:  // '}'
        if (open.empty()) return report_end(found);
        close_table(open, static_cast<std::size_t>(p - begin), found);
        ++p;
        break;
    }
  }
  report_end(found);
}

void TableFinder::close_table(std::vector<Open>& open, std::size_t close,
                              std::vector<Span>& found) const {
  const Open table = open.back();
  open.pop_back();
  // A global's own table is read where the globals are, never handed out whole.
  if (open.empty()) return;
  Open& parent = open.back();
  if (table.key) {
    parent.run_open = NO_RUN;
    return;
  }
  const std::size_t bytes = close - table.at + 1;
  if (bytes >= min_bytes_) {
    parent.run_open = NO_RUN;
    if (bytes <= max_bytes_) {
      // Whoever reads this table reads what lies inside it: what was found there and not yet
      // handed over (the latest finds, since they close in order) is of no use.
      while (!found.empty() && found.back().open > table.at) found.pop_back();
      found.push_back({table.at, close});
    }
    return;
  }
  if (parent.run_open == NO_RUN || close - parent.run_open + 1 > max_bytes_) {
    parent.run_open = table.at;
  }
  if (close - parent.run_open + 1 >= min_bytes_) {
    while (!found.empty() && found.back().open > parent.run_open) found.pop_back();
    found.push_back({parent.run_open, close});
    parent.run_open = NO_RUN;
  }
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
