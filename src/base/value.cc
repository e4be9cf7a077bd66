#include "base/value.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <variant>
#include <vector>

namespace quorvane::base {

namespace {

constexpr std::size_t kLinearLookupLimit = 8;

}  // namespace

namespace detail {

void throw_too_long() {
  throw std::length_error("value too long");
}

}  // namespace detail

void String::make_long(const char* data, std::size_t size) {
  if (size > SIZE_MASK) detail::throw_too_long();
  auto* text = static_cast<char*>(allocate_tree_memory(size + 1));
  std::memcpy(text, data, size);
  text[size] = '\0';
  const std::uint64_t word = size | (std::uint64_t{detail::LONG_STRING_TAG} << 56);
  std::memcpy(bytes_, &text, sizeof text);
  std::memcpy(bytes_ + 8, &word, sizeof word);
}

std::ostream& operator<<(std::ostream& out, const String& s) {
  return out << s.view();
}

Map::Map(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* Map::find(std::string_view key) const {
  if (sorted() && size() > kLinearLookupLimit) {
    auto it = std::lower_bound(begin(), end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    if (it != end() && it->first == key) return &it->second;
    return nullptr;
  }
  for (const auto& e : *this) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

Value* Map::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->find(key));
}

Value& Map::set(String key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append(std::move(key), std::move(value));
}

Value& Map::append(String key, Value value) {
  if (sorted() && !empty() && !(back().first < key)) mark_ = 1;
  return emplace_back(std::move(key), std::move(value)).second;
}

bool Map::erase(std::string_view key) {
  auto it = std::find_if(begin(), end(), [&](const Entry& e) { return e.first == key; });
  if (it == end()) return false;
  Members::erase(it);
  return true;
}

void Map::sort_by_key() {
  if (sorted()) return;
  std::stable_sort(begin(), end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Keep the last of equal keys: walk the sorted run and move each group's final member down.
  Entry* entries = begin();
  std::size_t out = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    if (i + 1 < size() && entries[i + 1].first == entries[i].first) continue;
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  Members::erase(begin() + out, end());
  mark_ = 0;
}

void Value::wrong_kind() {
  throw std::bad_variant_access();
}

void Value::copy_from(const Value& other) {
  switch (other.tag()) {
    case detail::LONG_STRING_TAG:
      std::construct_at(&string_, other.string_);
      return;
    case detail::LIST_TAG:
      std::construct_at(&list_, other.list_);
      return;
    case detail::MAP_TAG:
      std::construct_at(&map_, other.map_);
      return;
    default:
      std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
  }
}

void Value::release() noexcept {
  if (tag() == detail::LONG_STRING_TAG) {
    std::destroy_at(&string_);
    return;
  }
  // A walk down the tree with one frame per level (the container and its next member), so that
  // destroying a value never recurses, however deep the tree is. Each member is looked at once:
  // what it owns is given up as the walk passes it (a long string's bytes, an empty container's
  // block) or, for a container with members, when the walk comes back up from it; a container's
  // own block goes last, without running its members' destructors again. Reading every member a
  // second time to destroy it cost a large tree a second pass over its memory. No value moves, and
  // the frames of ordinary depths need no allocation.
  struct Frame {
    Value* value;
    std::size_t next;
  };
  constexpr std::size_t LOCAL = 32;
  Frame local[LOCAL];
  std::vector<Frame> deeper;
  std::size_t depth = 0;
  auto frame = [&](std::size_t i) -> Frame& { return i < LOCAL ? local[i] : deeper[i - LOCAL]; };
  auto push = [&](Value* v) {
    if (depth < LOCAL) {
      local[depth] = {v, 0};
    } else {
      deeper.push_back({v, 0});
    }
    ++depth;
  };
  // Gives up what a member owns unless it is a container with members, which is answered instead.
  auto pass = [](Value& v) -> Value* {
    switch (v.tag()) {
      case detail::LONG_STRING_TAG:
        std::destroy_at(&v.string_);
        return nullptr;
      case detail::LIST_TAG:
        if (!v.list_.empty()) return &v;
        v.list_.free_destroyed();
        return nullptr;
      case detail::MAP_TAG:
        if (!v.map_.empty()) return &v;
        v.map_.free_destroyed();
        return nullptr;
      default:
        return nullptr;
    }
  };
  // The walk goes down into a container before it reads on past it, and a large tree's
  // containers lie far apart: while it is down in one, the members of the next one along are
  // asked for from memory.
  auto ask_ahead = [](const Value& next) {
    if (next.is_list()) __builtin_prefetch(next.list_.data());
    if (next.is_map()) __builtin_prefetch(next.map_.begin());
  };
  push(this);
  while (depth > 0) {
    Frame& top = frame(depth - 1);
    Value* child = nullptr;
    if (top.value->is_list()) {
      Value* items = top.value->list_.data();
      const std::size_t n = top.value->list_.size();
      while (top.next < n && child == nullptr) child = pass(items[top.next++]);
      if (child != nullptr && top.next < n) ask_ahead(items[top.next]);
    } else {
      Map::Entry* entries = top.value->map_.begin();
      const std::size_t n = top.value->map_.size();
      while (top.next < n && child == nullptr) {
        Map::Entry& entry = entries[top.next++];
        std::destroy_at(&entry.first);
        child = pass(entry.second);
      }
      if (child != nullptr && top.next < n) ask_ahead(entries[top.next].second);
    }
    if (child != nullptr) {
      push(child);
      continue;
    }
    // Every member has given up what it owned.
    if (top.value->is_list()) {
      top.value->list_.free_destroyed();
    } else {
      top.value->map_.free_destroyed();
    }
    --depth;
    if (depth >= LOCAL) deeper.pop_back();
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.is_string()) return b.is_string() && a.string_ == b.string_;
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case detail::BOOL_TAG:
      return a.scalar_.b == b.scalar_.b;
    case detail::INT_TAG:
      return a.scalar_.i == b.scalar_.i;
    case detail::UINT_TAG:
      return a.scalar_.u == b.scalar_.u;
    case detail::DOUBLE_TAG:
      return a.scalar_.d == b.scalar_.d;
    case detail::LIST_TAG:
      return a.list_ == b.list_;
    case detail::MAP_TAG:
      return a.map_ == b.map_;
    default:
      return true;  // null
  }
}

const Value* Value::get(std::string_view key) const {
  return is_map() ? map_.find(key) : nullptr;
}

Value* Value::get(std::string_view key) {
  return is_map() ? map_.find(key) : nullptr;
}

const String* Value::get_string(std::string_view key) const {
  const Value* v = get(key);
  return v && v->is_string() ? &v->string_ : nullptr;
}

const List* Value::get_list(std::string_view key) const {
  const Value* v = get(key);
  return v && v->is_list() ? &v->list_ : nullptr;
}

const Map* Value::get_map(std::string_view key) const {
  const Value* v = get(key);
  return v && v->is_map() ? &v->map_ : nullptr;
}

const char* kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "boolean";
    case Value::Kind::Int:
    case Value::Kind::UInt:
      return "integer";
    case Value::Kind::Double:
      return "float";
    case Value::Kind::String:
      return "string";
    case Value::Kind::List:
      return "list";
    case Value::Kind::Map:
      return "map";
  }
  return "value";
}

}  // namespace quorvane::base
