#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/tree_memory.h"

namespace quorvane::base {

class Value;

namespace detail {

// The allocator of every list and map: their members come from the thread's value arena while it
// uses one (see value_arena.h), from `operator new` otherwise. Stateless and always equal, so
// lists and maps move, swap and copy as with the standard allocator.
template <class T>
struct TreeAllocator {
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_tree_memory(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_tree_memory(p, n * sizeof(T)); }

  friend constexpr bool operator==(const TreeAllocator&, const TreeAllocator&) { return true; }
};

}  // namespace detail
}  // namespace quorvane::base

// Lists (`std::vector<Value>`) and maps (a vector of key and value pairs) keep their standard
// types; only where their memory comes from changes.
namespace std {

template <>
class allocator<quorvane::base::Value>
    : public quorvane::base::detail::TreeAllocator<quorvane::base::Value> {
 public:
  constexpr allocator() noexcept = default;
  constexpr allocator(const allocator&) noexcept = default;
  constexpr allocator& operator=(const allocator&) noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}
};

template <>
class allocator<pair<string, quorvane::base::Value>>
    : public quorvane::base::detail::TreeAllocator<pair<string, quorvane::base::Value>> {
 public:
  constexpr allocator() noexcept = default;
  constexpr allocator(const allocator&) noexcept = default;
  constexpr allocator& operator=(const allocator&) noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}
};

}  // namespace std

namespace quorvane::base {

// An object's members. Members keep the order they were added in, which is how records with a
// fixed member order are written; `sort_by_key` puts them in ascending key byte order, as Lua
// tables and canonical JSON require. Lookups use a binary search while the members are known to
// be sorted and a linear scan otherwise.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> entries);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Replaces the value of an existing key in place, or appends a new member.
  Value& set(std::string key, Value value);
  // Appends without looking for an existing key; the caller knows the key is new.
  Value& append(std::string key, Value value);
  bool erase(std::string_view key);

  // Stable sort by key bytes; when a key occurs more than once the last one wins.
  void sort_by_key();
  // Members already in strictly ascending key order, taken as they are: for a reader that has put
  // them in order itself and so needs no check of each key against the one before.
  static Map from_sorted(std::vector<Entry> entries);
  bool sorted() const { return sorted_; }

  // Defined after Value, which must be complete for them.
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  void clear();

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const Map& a, const Map& b);

 private:
  std::vector<Entry> entries_;
  bool sorted_ = true;
};

using List = std::vector<Value>;

// The one value type of the program: the Lua value tree and every JSON document.
//
// Integers are int64. A JSON integer above the int64 range, up to 2^64 - 1, is kept exact as
// UInt; every integer that fits int64 is always stored as Int, whichever way it was built, so an
// integer has exactly one representation and equality stays structural.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : data_(static_cast<std::int64_t>(i)) {}
  Value(long i) : data_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : data_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : data_(integer(i)) {}
  Value(unsigned long long i) : data_(integer(i)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(List l) : data_(std::move(l)) {}
  Value(Map m) : data_(std::move(m)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Deep trees (a hostile file can nest thousands of levels) are torn down iteratively.
  ~Value();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  // An integer above the int64 range.
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_integer() const { return is_int() || is_uint(); }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_number() const { return is_integer() || is_double(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }

  // Accessors expect the matching kind; check it first.
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  // An integer or a float as a double.
  double as_number() const {
    if (is_int()) return static_cast<double>(as_int());
    if (is_uint()) return static_cast<double>(as_uint());
    return as_double();
  }
  // A non-negative integer of either kind; none for a negative integer and for every other kind
  // (a float such as 5.0 included).
  std::optional<std::uint64_t> unsigned_integer() const {
    if (is_uint()) return as_uint();
    if (is_int() && as_int() >= 0) return static_cast<std::uint64_t>(as_int());
    return std::nullopt;
  }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const List& as_list() const { return std::get<List>(data_); }
  List& as_list() { return std::get<List>(data_); }
  const Map& as_map() const { return std::get<Map>(data_); }
  Map& as_map() { return std::get<Map>(data_); }

  // Member of a map, or nullptr when this is not a map or has no such key.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);

  // Typed reads of a map member that answer nullptr when the member is missing or of another
  // kind; they keep the many "read this field if it is a text" sites short.
  const std::string* get_string(std::string_view key) const;
  const List* get_list(std::string_view key) const;
  const Map* get_map(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                            List, Map>;

  static Data integer(std::uint64_t i) {
    if (i <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Data(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(i));
    }
    return Data(std::in_place_type<std::uint64_t>, i);
  }

  Data data_;
};

inline std::size_t Map::size() const {
  return entries_.size();
}
inline bool Map::empty() const {
  return entries_.empty();
}
inline void Map::reserve(std::size_t n) {
  entries_.reserve(n);
}
inline Map::iterator Map::begin() {
  return entries_.begin();
}
inline Map::iterator Map::end() {
  return entries_.end();
}
inline Map::const_iterator Map::begin() const {
  return entries_.begin();
}
inline Map::const_iterator Map::end() const {
  return entries_.end();
}

const char* kind_name(Value::Kind kind);

}  // namespace quorvane::base
