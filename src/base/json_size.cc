#include "base/json_size.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace quorvane::base {
namespace {

// Counts the bytes of the compact JSON text with an explicit stack, so a deeply nested value
// cannot exhaust the call stack.
class SizeCounter {
 public:
  explicit SizeCounter(std::size_t limit) : limit_(limit) {}

  bool within(const Value& root) {
    if (!open(root)) return false;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.size) {
        stack_.pop_back();
        if (!add(1)) return false;  // ']' or '}'
        continue;
      }
      if (frame.next > 0 && !add(1)) return false;  // ','
      const std::size_t index = frame.next++;
      const Value* container = frame.container;
      if (container->is_list()) {
        // `open` may grow the stack; `frame` is not used after it.
        if (!open(container->as_list()[index])) return false;
        continue;
      }
      const Map::Entry& entry = container->as_map().entries()[index];
      if (!add_string(entry.first) || !add(1)) return false;  // "key" and ':'
      if (!open(entry.second)) return false;
    }
    return true;
  }

 private:
  struct Frame {
    const Value* container;
    std::size_t next = 0;
    std::size_t size = 0;
  };

  bool add(std::size_t n) {
    count_ += n;
    return count_ <= limit_;
  }

  template <class Integer>
  bool add_integer(Integer i) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, i);
    return add(static_cast<std::size_t>(result.ptr - buf));
  }

  bool add_string(std::string_view s) {
    // Every byte takes at least one byte of output plus the two quotes: a string that long
    // already passes the limit without being escaped.
    if (s.size() > limit_) return add(s.size() + 2);
    scratch_.clear();
    append_json_string(scratch_, s);
    return add(scratch_.size());
  }

  bool open(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        return add(4);
      case Value::Kind::Bool:
        return add(v.as_bool() ? 4 : 5);
      case Value::Kind::Int:
        return add_integer(v.as_int());
      case Value::Kind::UInt:
        return add_integer(v.as_uint());
      case Value::Kind::Double:
        return add(format_json_number(v.as_double()).size());
      case Value::Kind::String:
        return add_string(v.as_string());
      case Value::Kind::List:
        if (!add(1)) return false;  // '['
        stack_.push_back({&v, 0, v.as_list().size()});
        return true;
      case Value::Kind::Map:
        if (!add(1)) return false;  // '{'
        stack_.push_back({&v, 0, v.as_map().size()});
        return true;
    }
    return true;
  }

  std::size_t limit_;
  std::size_t count_ = 0;
  std::string scratch_;
  std::vector<Frame> stack_;
};

}  // namespace

bool json_size_within(const Value& v, std::size_t limit) {
  return SizeCounter(limit).within(v);
}

}  // namespace quorvane::base
