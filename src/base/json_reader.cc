#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/escape_controls.h"
#include "base/json.h"

namespace quorvane::base {

namespace {

// Builds a Value tree from a stream of parse events, for both readers below. It makes the checks
// every JSON text must pass whichever reader produced the events: nesting depth and, when an
// object ends, duplicate keys.
class TreeBuilder {
 public:
  explicit TreeBuilder(const JsonReadOptions& options) : options_(options) {}

  bool begin_list(std::size_t size_hint) {
    if (!enter()) return false;
    List list;
    list.reserve(size_hint);
    stack_.push_back(Frame{Value(std::move(list)), {}});
    return true;
  }

  bool begin_map(std::size_t size_hint) {
    if (!enter()) return false;
    Map map;
    map.reserve(size_hint);
    stack_.push_back(Frame{Value(std::move(map)), {}});
    return true;
  }

  // The key of the next member of the open object.
  bool key(std::string k) {
    stack_.back().key = std::move(k);
    return true;
  }

  bool scalar(Value v) {
    put(std::move(v));
    return true;
  }

  // Ends the innermost open list or object.
  bool end() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.container.is_map() && !check_duplicates(frame.container.as_map())) return false;
    put(std::move(frame.container));
    return true;
  }

  bool done() const { return stack_.empty(); }
  Value take() { return std::move(root_); }
  std::string& error() { return error_; }

 private:
  struct Frame {
    Value container;
    std::string key;
  };

  bool enter() {
    if (stack_.size() >= options_.max_depth) {
      error_ = "nesting deeper than " + std::to_string(options_.max_depth) + " levels";
      return false;
    }
    return true;
  }

  void put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    if (top.container.is_list()) {
      top.container.as_list().push_back(std::move(v));
    } else {
      top.container.as_map().append(std::move(top.key), std::move(v));
    }
  }

  // Looks for keys given twice. The error names the key whose second occurrence comes first in
  // the document; in the lenient mode the map is rebuilt with each key once.
  bool check_duplicates(Map& map) {
    const std::size_t n = map.size();
    if (n < 2 || map.sorted() || options_.keep_duplicate_keys)
      return true;  // sorted means strictly ascending: no repeats
    const auto& entries = map.entries();
    if (n <= 8) {
      // Most objects are small: look for a repeat before spending any allocation on it.
      bool repeat = false;
      for (std::size_t i = 1; i < n && !repeat; ++i) {
        for (std::size_t j = 0; j < i && !repeat; ++j) {
          repeat = entries[j].first == entries[i].first;
        }
      }
      if (!repeat) return true;
    }
    // first_of[i]: index of the first member with the key of member i.
    std::vector<std::size_t> first_of(n);
    bool any = false;
    std::size_t earliest_repeat = n;
    if (n <= 8) {
      for (std::size_t i = 0; i < n; ++i) {
        first_of[i] = i;
        for (std::size_t j = 0; j < i; ++j) {
          if (entries[j].first == entries[i].first) {
            first_of[i] = first_of[j];
            any = true;
            earliest_repeat = std::min(earliest_repeat, i);
            break;
          }
        }
      }
    } else {
      std::vector<std::size_t> order(n);
      for (std::size_t i = 0; i < n; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].first < entries[b].first;
      });
      for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && entries[order[j]].first == entries[order[i]].first) {
          first_of[order[j]] = order[i];
          earliest_repeat = std::min(earliest_repeat, order[j]);
          any = true;
          ++j;
        }
        first_of[order[i]] = order[i];
        i = j;
      }
    }
    if (!any) return true;
    if (!options_.duplicate_keys_last_wins) {
      error_ = "duplicate field `" + escape_controls(entries[earliest_repeat].first) + "`";
      return false;
    }
    // Each key keeps the place of its first occurrence and takes its last value.
    std::vector<Map::Entry> old(std::make_move_iterator(map.begin()),
                                std::make_move_iterator(map.end()));
    for (std::size_t i = 0; i < n; ++i) {
      if (first_of[i] != i) old[first_of[i]].second = std::move(old[i].second);
    }
    map.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (first_of[i] == i) map.append(std::move(old[i].first), std::move(old[i].second));
    }
    return true;
  }

  const JsonReadOptions& options_;
  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

// ---- The simdjson reader: the fast path for every valid document. ----

bool emit_scalar(TreeBuilder& builder, simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::NULL_VALUE:
      builder.scalar(Value());
      return true;
    case element_type::BOOL:
      builder.scalar(Value(bool(e.get_bool().value_unsafe())));
      return true;
    case element_type::INT64:
      builder.scalar(Value(static_cast<long long>(e.get_int64().value_unsafe())));
      return true;
    case element_type::UINT64:
      // simdjson keeps only integers above the int64 range unsigned; they stay exact.
      builder.scalar(Value(static_cast<std::uint64_t>(e.get_uint64().value_unsafe())));
      return true;
    case element_type::DOUBLE:
      builder.scalar(Value(e.get_double().value_unsafe()));
      return true;
    case element_type::STRING:
      builder.scalar(Value(std::string(e.get_string().value_unsafe())));
      return true;
    default:
      return false;
  }
}

// Walks the parsed document without recursion and feeds it to the builder.
bool build_from_dom(TreeBuilder& builder, simdjson::dom::element root) {
  using simdjson::dom::element_type;
  struct Cursor {
    bool is_object;
    simdjson::dom::array::iterator array_at, array_end;
    simdjson::dom::object::iterator object_at, object_end;
  };
  std::vector<Cursor> cursors;
  auto open = [&](simdjson::dom::element e) -> bool {
    if (e.type() == element_type::ARRAY) {
      simdjson::dom::array array = e.get_array().value_unsafe();
      if (!builder.begin_list(array.size())) return false;
      cursors.push_back(Cursor{false, array.begin(), array.end(), {}, {}});
      return true;
    }
    if (e.type() == element_type::OBJECT) {
      simdjson::dom::object object = e.get_object().value_unsafe();
      if (!builder.begin_map(object.size())) return false;
      cursors.push_back(Cursor{true, {}, {}, object.begin(), object.end()});
      return true;
    }
    return emit_scalar(builder, e);
  };
  if (!open(root)) return false;
  while (!cursors.empty()) {
    Cursor& c = cursors.back();
    if (c.is_object) {
      if (c.object_at == c.object_end) {
        cursors.pop_back();
        if (!builder.end()) return false;
        continue;
      }
      simdjson::dom::key_value_pair member = *c.object_at;
      ++c.object_at;
      builder.key(std::string(member.key));
      if (!open(member.value)) return false;
    } else {
      if (c.array_at == c.array_end) {
        cursors.pop_back();
        if (!builder.end()) return false;
        continue;
      }
      simdjson::dom::element element = *c.array_at;
      ++c.array_at;
      if (!open(element)) return false;
    }
  }
  return true;
}

// ---- The exact reader: runs when simdjson refuses a text, to find where it fails and why, and to
// read the few valid texts simdjson refuses (integers beyond 64 bits, very deep nesting). It is
// also the reader behind `read_json_events`, which must not hold a whole document's tree. ----

// `Builder` is the TreeBuilder, or the EventChecker for readers that take the parts one by one.
template <class Builder>
class TextParser {
 public:
  TextParser(std::string_view text, Builder& builder) : s_(text), builder_(builder) {}

  // Parses the whole text into the builder; on failure answers the error line.
  std::optional<std::string> run() {
    std::vector<bool> in_object;  // per open container: object (true) or list (false)
    for (;;) {
      // A value is expected here.
      skip_white_space();
      if (at_end()) return fail("expected value");
      const char c = s_[pos_];
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        ++pos_;
        if (!(object ? builder_.begin_map(0) : builder_.begin_list(0))) return builder_.error();
        in_object.push_back(object);
        skip_white_space();
        if (!at_end() && s_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          in_object.pop_back();
          if (!builder_.end()) return builder_.error();
        } else if (object) {
          if (auto error = read_key()) return error;
          continue;
        } else {
          continue;
        }
      } else if (auto error = read_scalar()) {
        return error;
      }
      // After a value: close containers or move to the next element or member.
      for (;;) {
        skip_white_space();
        if (in_object.empty()) {
          if (!at_end()) return std::string("trailing characters after the JSON value");
          return std::nullopt;
        }
        if (at_end()) return fail("unexpected end of input");
        const bool object = in_object.back();
        const char next = s_[pos_];
        if (next == ',') {
          ++pos_;
          if (object) {
            if (auto error = read_key()) return error;
          }
          break;
        }
        if (next == (object ? '}' : ']')) {
          ++pos_;
          in_object.pop_back();
          if (!builder_.end()) return builder_.error();
          continue;
        }
        return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }

  void skip_white_space() {
    while (!at_end()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  std::string fail(std::string_view what) const { return fail_at(what, pos_); }

  std::string fail_at(std::string_view what, std::size_t at) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::string(what) + " at line " + std::to_string(line) + " column " +
           std::to_string(at - line_start + 1);
  }

  // A member's key and its colon.
  std::optional<std::string> read_key() {
    skip_white_space();
    if (at_end()) return fail("unexpected end of input");
    if (s_[pos_] != '"') return fail("expected string key");
    std::string key;
    if (auto error = read_string(key)) return error;
    skip_white_space();
    if (at_end()) return fail("unexpected end of input");
    if (s_[pos_] != ':') return fail("expected `:`");
    ++pos_;
    if (!builder_.key(std::move(key))) return builder_.error();
    return std::nullopt;
  }

  std::optional<std::string> read_scalar() {
    const char c = s_[pos_];
    if (c == '"') {
      std::string text;
      if (auto error = read_string(text)) return error;
      if (!builder_.scalar(Value(std::move(text)))) return builder_.error();
      return std::nullopt;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    for (auto [word, value] : {std::pair{std::string_view("true"), Value(true)},
                               std::pair{std::string_view("false"), Value(false)},
                               std::pair{std::string_view("null"), Value()}}) {
      if (c != word[0]) continue;
      if (s_.substr(pos_, word.size()) != word || is_word_char(pos_ + word.size())) {
        return fail("invalid literal");
      }
      pos_ += word.size();
      if (!builder_.scalar(std::move(value))) return builder_.error();
      return std::nullopt;
    }
    return fail("expected value");
  }

  // Whether the byte at `at` would glue onto a number or a literal before it.
  bool is_word_char(std::size_t at) const {
    if (at >= s_.size()) return false;
    const char c = s_[at];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-' || c == '_';
  }

  std::optional<std::string> read_number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (s_[pos_] == '-') ++pos_;
    const std::size_t int_start = pos_;
    const std::size_t int_digits = digits();
    if (int_digits == 0 || (int_digits > 1 && s_[int_start] == '0')) {
      return fail_at("invalid number", start);
    }
    bool is_float = false;
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      is_float = true;
      if (digits() == 0) return fail_at("invalid number", start);
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      is_float = true;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fail_at("invalid number", start);
    }
    if (is_word_char(pos_)) return fail_at("invalid number", start);
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (!is_float) {
      std::int64_t i = 0;
      if (std::from_chars(first, last, i).ec == std::errc()) {
        if (!builder_.scalar(Value(static_cast<long long>(i)))) return builder_.error();
        return std::nullopt;
      }
      // Above the int64 range and up to 2^64 - 1 the integer stays exact; a negative text never
      // reads as unsigned.
      std::uint64_t u = 0;
      if (*first != '-' && std::from_chars(first, last, u).ec == std::errc()) {
        if (!builder_.scalar(Value(u))) return builder_.error();
        return std::nullopt;
      }
    }
    double d = 0;
    auto result = std::from_chars(first, last, d);
    if (result.ec == std::errc::result_out_of_range) {
      if (overflows(first, last)) return fail_at("number out of range", start);
      d = *first == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc()) {
      return fail_at("invalid number", start);
    }
    if (!builder_.scalar(Value(d))) return builder_.error();
    return std::nullopt;
  }

  // For a number too large or too small for a double: whether it is too large. Its magnitude
  // is at least one exactly when its first significant digit stands at or before the point.
  static bool overflows(const char* first, const char* last) {
    const char* p = first;
    if (*p == '-') ++p;
    std::int64_t magnitude = 0;  // decimal exponent of the first significant digit, plus one
    bool found = false;
    std::int64_t int_digits = 0;
    for (; p != last && *p >= '0' && *p <= '9'; ++p, ++int_digits) {
      if (!found && *p != '0') {
        found = true;
        magnitude = 0;
      }
      if (found) ++magnitude;
    }
    if (p != last && *p == '.') {
      ++p;
      for (std::int64_t zeros = 0; p != last && *p >= '0' && *p <= '9'; ++p) {
        if (!found && *p != '0') {
          found = true;
          magnitude = -zeros;
        }
        ++zeros;
      }
    }
    if (!found) return false;  // zero never overflows
    std::int64_t exponent = 0;
    if (p != last && (*p == 'e' || *p == 'E')) {
      ++p;
      const bool negative = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      constexpr std::int64_t cap = std::numeric_limits<std::int64_t>::max() / 20;
      for (; p != last; ++p) exponent = std::min(cap, exponent * 10 + (*p - '0'));
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }

  std::optional<std::string> read_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      const std::size_t run_start = pos_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.data() + run_start, pos_ - run_start);
      if (at_end()) return fail("unexpected end of input");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (c < 0x20) return fail("control character in string");
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(pos_);
        if (length == 0) return fail("invalid utf-8");
        out.append(s_.data() + pos_, length);
        pos_ += length;
        continue;
      }
      if (auto error = read_escape(out)) return error;
    }
  }

  // Length of the well-formed UTF-8 sequence at `at`, or 0.
  std::size_t utf8_sequence_length(std::size_t at) const {
    auto byte = [&](std::size_t i) -> unsigned {
      return at + i < s_.size() ? static_cast<unsigned char>(s_[at + i]) : 0;
    };
    const unsigned b0 = byte(0);
    auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
      const unsigned b = byte(i);
      return b >= low && b <= high;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
      const unsigned high = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
      return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      const unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
      return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
  }

  std::optional<std::string> read_escape(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;  // backslash
    if (at_end()) return fail("unexpected end of input");
    const char c = s_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return std::nullopt;
      case '\\':
        out += '\\';
        return std::nullopt;
      case '/':
        out += '/';
        return std::nullopt;
      case 'b':
        out += '\b';
        return std::nullopt;
      case 'f':
        out += '\f';
        return std::nullopt;
      case 'n':
        out += '\n';
        return std::nullopt;
      case 'r':
        out += '\r';
        return std::nullopt;
      case 't':
        out += '\t';
        return std::nullopt;
      case 'u':
        break;
      default:
        return fail_at("invalid escape", start);
    }
    std::uint32_t code = 0;
    if (!read_hex4(code)) return fail_at("invalid escape", start);
    if (code >= 0xDC00 && code <= 0xDFFF) return fail_at("lone surrogate in escape", start);
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      std::uint32_t low = 0;
      if (s_.substr(pos_, 2) != "\\u") return fail_at("lone surrogate in escape", start);
      pos_ += 2;
      if (!read_hex4(low)) return fail_at("invalid escape", pos_ - 2);
      if (low < 0xDC00 || low > 0xDFFF) return fail_at("lone surrogate in escape", start);
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return std::nullopt;
  }

  bool read_hex4(std::uint32_t& code) {
    if (s_.size() - pos_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Builder& builder_;
};

// Makes the checks of TreeBuilder (nesting depth, keys given twice) on the way to a JsonEvents
// reader, without building anything. An object's keys are kept while it is open: as long as they
// ascend (the writers of our own files keep them so) a list of them, after that a hash set.
class EventChecker {
 public:
  EventChecker(JsonEvents& events, const JsonReadOptions& options)
      : events_(events), options_(options) {}

  bool begin_list(std::size_t) {
    if (!enter()) return false;
    frames_.emplace_back();
    return forward(events_.begin_list());
  }

  bool begin_map(std::size_t) {
    if (!enter()) return false;
    frames_.emplace_back();
    return forward(events_.begin_map());
  }

  bool key(std::string k) {
    if (!options_.keep_duplicate_keys && !frames_.back().add(k)) {
      error_ = "duplicate field `" + escape_controls(k) + "`";
      return false;
    }
    return forward(events_.key(k));
  }

  bool scalar(Value v) { return forward(events_.scalar(std::move(v))); }

  bool end() {
    frames_.pop_back();
    return forward(events_.end());
  }

  std::string& error() { return error_; }

 private:
  struct Frame {
    std::vector<std::string> ascending;
    std::unordered_set<std::string> seen;
    bool in_order = true;

    // False when the object already has the key.
    bool add(const std::string& k) {
      if (in_order) {
        if (ascending.empty() || ascending.back() < k) {
          ascending.push_back(k);
          return true;
        }
        in_order = false;
        seen.reserve(ascending.size() * 2);
        for (std::string& earlier : ascending) seen.insert(std::move(earlier));
        std::vector<std::string>().swap(ascending);
      }
      return seen.insert(k).second;
    }
  };

  bool enter() {
    if (frames_.size() >= options_.max_depth) {
      error_ = "nesting deeper than " + std::to_string(options_.max_depth) + " levels";
      return false;
    }
    return true;
  }

  bool forward(bool go_on) {
    if (!go_on) error_ = events_.error();
    return go_on;
  }

  JsonEvents& events_;
  const JsonReadOptions& options_;
  std::vector<Frame> frames_;
  std::string error_;
};

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::expected<void, std::string> read_json_events(std::string_view text, JsonEvents& events,
                                                  const JsonReadOptions& options) {
  EventChecker checker(events, options);
  TextParser<EventChecker> parser(text, checker);
  if (auto error = parser.run()) return std::unexpected(std::move(*error));
  return {};
}

std::expected<Value, std::string> parse_json(std::string_view text,
                                             const JsonReadOptions& options) {
  // simdjson is given one level more than our limit, so that our own check, which names the
  // limit, is the one that fires for texts just over it.
  const std::size_t dom_depth =
      std::min<std::size_t>(options.max_depth, std::numeric_limits<std::uint32_t>::max() - 1) + 1;
  simdjson::dom::parser parser;
  simdjson::error_code status = parser.allocate(text.size(), dom_depth);
  simdjson::dom::element root;
  if (status == simdjson::SUCCESS) status = parser.parse(text.data(), text.size()).get(root);
  if (status == simdjson::SUCCESS) {
    TreeBuilder builder(options);
    if (!build_from_dom(builder, root)) return std::unexpected(std::move(builder.error()));
    return builder.take();
  }
  // simdjson does not say where a text fails; the exact reader does. It also reads the valid
  // texts simdjson refuses: integers outside 64 bits, nesting beyond its depth, huge inputs.
  TreeBuilder builder(options);
  TextParser<TreeBuilder> exact(text, builder);
  if (auto error = exact.run()) return std::unexpected(std::move(*error));
  const bool refused_valid_text = status == simdjson::NUMBER_ERROR ||
                                  status == simdjson::DEPTH_ERROR || status == simdjson::CAPACITY ||
                                  status == simdjson::MEMALLOC;
  if (!refused_valid_text) {
    // The readers disagree; keep simdjson's verdict.
    return std::unexpected(lower_case(simdjson::error_message(status)));
  }
  return builder.take();
}

}  // namespace quorvane::base
