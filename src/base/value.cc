#include "base/value.h"

#include <algorithm>

namespace quorvane::base {

namespace {

constexpr std::size_t kLinearLookupLimit = 8;

}  // namespace

Map::Map(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* Map::find(std::string_view key) const {
  if (sorted_ && entries_.size() > kLinearLookupLimit) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    if (it != entries_.end() && it->first == key) return &it->second;
    return nullptr;
  }
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

Value* Map::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->find(key));
}

Value& Map::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append(std::move(key), std::move(value));
}

Value& Map::append(std::string key, Value value) {
  if (sorted_ && !entries_.empty() && !(entries_.back().first < key)) sorted_ = false;
  entries_.emplace_back(std::move(key), std::move(value));
  return entries_.back().second;
}

bool Map::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void Map::sort_by_key() {
  if (sorted_) return;
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Keep the last of equal keys: walk the sorted run and move each group's final member down.
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
    if (out != i) entries_[out] = std::move(entries_[i]);
    ++out;
  }
  entries_.resize(out);
  sorted_ = true;
}

Map Map::from_sorted(std::vector<Entry> entries) {
  Map map;
  map.entries_ = std::move(entries);
  return map;
}

void Map::clear() {
  entries_.clear();
  sorted_ = true;
}

bool operator==(const Map& a, const Map& b) {
  return a.entries_ == b.entries_;
}

Value::~Value() {
  // Nested containers are emptied from the deepest up, so that destroying a value never recurses
  // more than one level, however deep the tree is: a walk down the tree with one frame per level
  // (the container and its next child), which empties each container once none of its children
  // has children left. No value moves, and the frames of ordinary depths need no allocation.
  auto has_children = [](const Value& v) {
    if (auto* l = std::get_if<List>(&v.data_)) return !l->empty();
    if (auto* m = std::get_if<Map>(&v.data_)) return !m->empty();
    return false;
  };
  if (!has_children(*this)) return;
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
  push(this);
  while (depth > 0) {
    Frame& top = frame(depth - 1);
    Value* child = nullptr;
    if (auto* l = std::get_if<List>(&top.value->data_)) {
      while (top.next < l->size() && child == nullptr) {
        Value& item = (*l)[top.next++];
        if (has_children(item)) child = &item;
      }
    } else if (auto* m = std::get_if<Map>(&top.value->data_)) {
      while (top.next < m->size() && child == nullptr) {
        Value& item = m->begin()[static_cast<std::ptrdiff_t>(top.next++)].second;
        if (has_children(item)) child = &item;
      }
    }
    if (child != nullptr) {
      push(child);
      continue;
    }
    // Every child is a leaf now: emptying the container destroys only leaves.
    if (auto* l = std::get_if<List>(&top.value->data_)) {
      l->clear();
    } else if (auto* m = std::get_if<Map>(&top.value->data_)) {
      m->clear();
    }
    --depth;
    if (depth >= LOCAL) deeper.pop_back();
  }
}

const Value* Value::get(std::string_view key) const {
  if (auto* m = std::get_if<Map>(&data_)) return m->find(key);
  return nullptr;
}

Value* Value::get(std::string_view key) {
  if (auto* m = std::get_if<Map>(&data_)) return m->find(key);
  return nullptr;
}

const std::string* Value::get_string(std::string_view key) const {
  const Value* v = get(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

const List* Value::get_list(std::string_view key) const {
  const Value* v = get(key);
  return v && v->is_list() ? &v->as_list() : nullptr;
}

const Map* Value::get_map(std::string_view key) const {
  const Value* v = get(key);
  return v && v->is_map() ? &v->as_map() : nullptr;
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
