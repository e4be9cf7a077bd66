/*
 * Serializes a Value tree to JSON text in a compact, a pretty (two spaces per level) or a
 * canonical layout, where canonical writes map members in ascending key byte order with duplicate
 * keys collapsed. Writer walks the tree with an explicit stack of Frames: open writes a scalar or
 * empty container whole and pushes a Frame for any other, and the write loop emits separators,
 * keys and closing brackets until the stack empties. Numbers go through append_double and strings
 * through append_json_string. write_json_canonical streams the canonical text to a sink in pieces
 * instead of one string.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/json.h"

namespace quorvane::base {

namespace {

// Canonical differs from Compact only in the order of map members; both write no spaces.
enum class Layout : std::uint8_t { Compact, Pretty, Canonical };

// For every byte: 0 when it is written as it is, otherwise the letter of its short escape, or 'u'
// for the \u00XX form.
constexpr std::array<char, 256> ESCAPES = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

constexpr char HEX_DIGITS[] = "0123456789abcdef";

template <class Integer>
void append_int(std::string& out, Integer i) {
  // 24 bytes hold the longest 64-bit integer, 20 digits plus a sign.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, result.ptr);
}

void append_double(std::string& out, double d) {
  // NaN and the infinities have no JSON form, so they become null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits in scientific form: [-]D[.DDD]e(+|-)XX.
  char buf[40];
  auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = result.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  // Sign and point removed: "1.2345e+03" leaves "12345", n = 5.
  char digits[24];
  int n = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  if (p != end) {
    ++p;  // 'e'
    if (p != end && *p == '+') ++p;
    // The '+' is skipped above because from_chars does not accept a leading plus.
    std::from_chars(p, end, exponent);
  }
  // k: where the decimal point falls, counted from the first digit.
  const int k = exponent + 1;
  // k from -4 to 16 is written in plain decimal, anything else with an exponent; every branch
  // leaves a '.' or an 'e' in the text.
  if (-5 < k && k <= 16) {
    // 0.001 gives "1e-03", k = -2, so "0." then two zeros then "1": "0.001".
    if (k <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-k), '0');
      out.append(digits, static_cast<std::size_t>(n));
    } else if (k >= n) {
      out.append(digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(k - n), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(k));
      out += '.';
      out.append(digits + k, static_cast<std::size_t>(n - k));
    }
    return;
  }
  // 1e20 is written "1e20" and 1.5e-7 "1.5e-7": no plus sign and no leading exponent zeros.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out += 'e';
  append_int(out, exponent);
}

void append_indent(std::string& out, std::size_t level) {
  out += '\n';
  out.append(level * 2, ' ');
}

// Writes a value tree without recursion, so that a deep tree cannot exhaust the stack.
class Writer {
 public:
  // Appends to the caller's string, which must outlive the Writer.
  Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

  // Hands the text written so far to `sink` whenever it reaches `piece_size` bytes.
  void flush_to(std::size_t piece_size, const std::function<void(std::string_view)>& sink) {
    // Only the address of `sink` is kept, so it must outlive the call to write.
    piece_size_ = piece_size;
    sink_ = &sink;
  }

  void write(const Value& root) {
    open(root);
    while (!stack_.empty()) {
      // The whole buffer is handed over once it reaches piece_size, checked before each step, so a
      // piece can exceed piece_size by what one step wrote, such as a long string.
      if (sink_ != nullptr && !out_.empty() && out_.size() >= piece_size_) {
        (*sink_)(out_);
        out_.clear();
      }
      Frame& frame = stack_.back();
      // The frame is popped before the indent, so the closing bracket lines up with the opener's
      // depth.
      if (frame.next == frame.size) {
        const bool is_list = frame.container->is_list();
        stack_.pop_back();
        if (layout_ == Layout::Pretty) append_indent(out_, stack_.size());
        out_ += is_list ? ']' : '}';
        continue;
      }
      if (frame.next > 0) out_ += ',';
      if (layout_ == Layout::Pretty) append_indent(out_, stack_.size());
      // The index is taken and advanced before open, because open may push a frame and move the
      // stack's storage.
      const std::size_t index = frame.next++;
      if (frame.container->is_list()) {
        // `open` may grow the stack; nothing of `frame` is used after it.
        open(frame.container->as_list()[index]);
        continue;
      }
      const Map::Entry& entry =
          frame.order.empty() ? frame.container->as_map().entries()[index] : *frame.order[index];
      append_json_string(out_, entry.first);
      if (layout_ == Layout::Pretty) {
        out_ += ": ";
      } else {
        out_ += ':';
      }
      open(entry.second);
    }
  }

 private:
  struct Frame {
    // The list or map Value being written; size counts the members still to be emitted in total,
    // next the one due.
    const Value* container;
    std::size_t next = 0;
    std::size_t size = 0;
    // Canonical order of a map whose stored order is not already ascending.
    std::vector<const Map::Entry*> order;
  };

  // Writes a scalar or an empty container whole; opens any other container.
  void open(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out_ += "null";
        return;
      case Value::Kind::Bool:
        out_ += v.as_bool() ? "true" : "false";
        return;
      case Value::Kind::Int:
        append_int(out_, v.as_int());
        return;
      case Value::Kind::UInt:
        append_int(out_, v.as_uint());
        return;
      case Value::Kind::Double:
        append_double(out_, v.as_double());
        return;
      case Value::Kind::String:
        append_json_string(out_, v.as_string());
        return;
      case Value::Kind::List: {
        const List& list = v.as_list();
        if (list.empty()) {
          out_ += "[]";
          return;
        }
        out_ += '[';
        stack_.push_back(Frame{&v, 0, list.size(), {}});
        return;
      }
      case Value::Kind::Map: {
        const Map& map = v.as_map();
        if (map.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        Frame frame{&v, 0, map.size(), {}};
        // After collapsing duplicates the count can be smaller than map.size(), so size follows
        // the order vector.
        if (layout_ == Layout::Canonical && !map.sorted()) {
          frame.order = canonical_order(map);
          frame.size = frame.order.size();
        }
        stack_.push_back(std::move(frame));
        return;
      }
    }
  }

  // Members in ascending key byte order; of equal keys only the last is kept, as `sort_by_key`
  // would keep it.
  static std::vector<const Map::Entry*> canonical_order(const Map& map) {
    std::vector<const Map::Entry*> order;
    order.reserve(map.size());
    for (const Map::Entry& entry : map) order.push_back(&entry);
    // Stable sorting keeps equal keys in stored order, so the last of each run is the last stored:
    // b, a, b2 sorts to a, b, b2 and keeps a, b2.
    std::stable_sort(order.begin(), order.end(),
                     [](const Map::Entry* a, const Map::Entry* b) { return a->first < b->first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
      order[kept++] = order[i];
    }
    order.resize(kept);
    return order;
  }

  std::string& out_;
  Layout layout_;
  std::vector<Frame> stack_;
  std::size_t piece_size_ = 0;
  const std::function<void(std::string_view)>* sink_ = nullptr;
};

std::string write_with(const Value& v, Layout layout) {
  std::string out;
  Writer(out, layout).write(v);
  return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The unsigned cast keeps bytes from 0x80 up at indexes 128 to 255 instead of negative ones.
    const char escape = ESCAPES[static_cast<unsigned char>(s[i])];
    if (escape == 0) continue;
    // The run of plain bytes before this one is copied in a single append.
    out.append(s.data() + run_start, i - run_start);
    run_start = i + 1;
    out += '\\';
    out += escape;
    if (escape == 'u') {
      const auto c = static_cast<unsigned char>(s[i]);
      out += "00";
      out += HEX_DIGITS[c >> 4];
      out += HEX_DIGITS[c & 0xF];
    }
  }
  out.append(s.data() + run_start, s.size() - run_start);
  out += '"';
}

std::string format_json_number(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

void append_json(std::string& out, const Value& v) {
  Writer(out, Layout::Compact).write(v);
}

std::string to_json(const Value& v) {
  return write_with(v, Layout::Compact);
}

std::string to_json_pretty(const Value& v) {
  return write_with(v, Layout::Pretty);
}

std::string to_json_canonical(const Value& v) {
  return write_with(v, Layout::Canonical);
}

void write_json_canonical(const Value& v, std::size_t piece_size,
                          const std::function<void(std::string_view)>& sink) {
  std::string buffer;
  // A little over piece_size is reserved because a piece can overshoot it.
  buffer.reserve(piece_size + piece_size / 4);
  Writer writer(buffer, Layout::Canonical);
  writer.flush_to(piece_size, sink);
  writer.write(v);
  // Sends what remains; for a scalar root the loop never ran, so this is the whole text.
  if (!buffer.empty()) sink(buffer);
}

}  // namespace quorvane::base
