#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/tree_memory.h"

// The one value type of the program, the Lua value tree and every JSON document, and its parts.
//
// What a value costs. A Value is sixteen bytes: eight of payload (an integer, a double, a pointer)
// and, in its last byte, what it holds. A string of up to 15 bytes lies inside its value, or
// inside its map key; a longer one keeps its bytes, and a zero after them, in a block of its own
// and its length beside the pointer. A list is a pointer to a block {capacity, values} with its
// length beside it; a map is the same, its members {key, value} of 32 bytes each. So an item of a
// list costs 16 bytes, a member of a map 32, a string longer than 15 bytes its length plus one
// rounded up to 8; an empty string, list or map costs nothing beyond its value. The blocks come
// from tree memory (tree_memory.h): the arena of the thread that builds a large tree, the
// ordinary allocator otherwise.
//
// What it guarantees. Strings are bytes with an explicit length, NUL included; `c_str()` has a
// zero after them for C interfaces. Map keys order by their bytes, as `std::string` orders them.
// Equality is structural (a map's members in their order). A tree however deep is destroyed
// without recursion, on any thread, whichever thread made it. A value holds no pointer into
// itself, so a list or a map moves its members by copying their bytes. A list or a map holds at
// most 2^32 - 1 members, a string at most 2^56 - 1 bytes; more throws std::length_error.
// The accessors of one kind (`as_string()`, `as_int()`, ...) throw std::bad_variant_access on a
// value of another kind; check the kind first.
namespace quorvane::base {

class Value;

namespace detail {

// The last byte of a value and of each of its forms (a string, a list, a map) says what it holds.
// A string of at most 15 bytes keeps 15 minus its length there, so that one of exactly 15 bytes
// has the zero that `c_str()` needs right after them.
inline constexpr std::uint8_t SHORT_EMPTY_TAG = 15;
inline constexpr std::uint8_t NULL_TAG = 16;
inline constexpr std::uint8_t BOOL_TAG = 17;
inline constexpr std::uint8_t INT_TAG = 18;
inline constexpr std::uint8_t UINT_TAG = 19;
inline constexpr std::uint8_t DOUBLE_TAG = 20;
// From here on, the value owns a block.
inline constexpr std::uint8_t LONG_STRING_TAG = 21;
inline constexpr std::uint8_t LIST_TAG = 22;
inline constexpr std::uint8_t MAP_TAG = 23;

static_assert(std::endian::native == std::endian::little, "the tag is the top byte of a word");

[[noreturn]] void throw_too_long();

}  // namespace detail

// A string of a value or a map key: UTF-8 bytes as far as the program is concerned, any bytes as
// far as this type is. It reads like a `std::string_view` of its bytes and turns into one wherever
// one is asked for; it becomes a `std::string` only when asked to (`std::string(s)`), so that no
// copy is made in passing and no reference is ever bound to such a copy. It is changed only by
// assigning a new one.
class String {
 public:
  // Texts up to this long lie inside the string itself.
  static constexpr std::size_t INLINE = 15;
  static constexpr std::size_t npos = std::string_view::npos;

  String() noexcept { make_empty(); }
  String(const char* text) : String(std::string_view(text)) {}
  String(const std::string& text) : String(std::string_view(text)) {}
  String(std::string_view text) { make(text.data(), text.size()); }
  // Says that sixteen bytes can be read from the start of a text, whatever its length.
  struct ReadableAhead {};
  // The same string as String(text), for a reader that may read sixteen bytes from text.data():
  // a short one is made from one read of them, where a copy of a length known only now took a
  // call and a branch for each size.
  String(std::string_view text, ReadableAhead) {
    const std::size_t size = text.size();
    if (size > INLINE) {
      make_long(text.data(), size);
      return;
    }
    std::uint64_t word[2];
    std::memcpy(word, text.data(), sizeof word);
    const auto bits = static_cast<unsigned>(size) * 8;
    word[0] &= bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    word[1] &= bits <= 64 ? 0 : (std::uint64_t{1} << (bits - 64)) - 1;
    word[1] |= std::uint64_t{detail::SHORT_EMPTY_TAG - size} << 56;
    std::memcpy(bytes_, word, sizeof bytes_);
  }
  String(const String& other) {
    if (other.is_long()) {
      make_long(other.long_data(), other.long_size());
    } else {
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
  }
  String(String&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.make_empty();
  }
  String& operator=(const String& other) {
    if (this != &other) *this = String(other);
    return *this;
  }
  String& operator=(String&& other) noexcept {
    // Taken first: `other` may be owned by what this string gives up.
    char taken[sizeof bytes_];
    std::memcpy(taken, other.bytes_, sizeof taken);
    other.make_empty();
    release();
    std::memcpy(bytes_, taken, sizeof bytes_);
    return *this;
  }
  ~String() { release(); }

  std::size_t size() const noexcept {
    return is_long() ? long_size() : detail::SHORT_EMPTY_TAG - tag();
  }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return tag() == detail::SHORT_EMPTY_TAG; }
  const char* data() const noexcept { return is_long() ? long_data() : bytes_; }
  const char* c_str() const noexcept { return data(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }

  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }

  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept {
    return view().find(s, pos);
  }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::size_t rfind(std::string_view s, std::size_t pos = npos) const noexcept {
    return view().rfind(s, pos);
  }
  std::size_t rfind(char c, std::size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  bool contains(std::string_view s) const noexcept { return view().find(s) != npos; }
  bool contains(char c) const noexcept { return view().find(c) != npos; }
  // As std::string's: a copy of the part.
  std::string substr(std::size_t pos, std::size_t count = npos) const {
    return std::string(view().substr(pos, count));
  }

  friend bool operator==(const String& a, const String& b) noexcept {
    // A string of at most 15 bytes is always kept inside, its unused bytes zero: two such strings
    // are equal exactly when their sixteen bytes are, and never equal to a longer one.
    if (a.is_long() && b.is_long()) {
      return a.long_size() == b.long_size() &&
             std::memcmp(a.long_data(), b.long_data(), a.long_size()) == 0;
    }
    return std::memcmp(a.bytes_, b.bytes_, sizeof a.bytes_) == 0;
  }
  friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const String& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const String& a, const char* b) noexcept { return a.view() == b; }
  // Byte order, as std::string's.
  friend std::strong_ordering operator<=>(const String& a, const String& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const String& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const String& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const String& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const String& a, std::string_view b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(std::string_view a, const String& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const String& a, const String& b) {
    return std::string(a.view()).append(b.view());
  }
  friend std::string operator+(const String& a, const char* b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(const char* a, const String& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const String& a, const std::string& b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(std::string&& a, const String& b) {
    return std::move(a.append(b.view()));
  }
  friend std::string operator+(const std::string& a, const String& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const String& a, char b) { return std::string(a.view()) += b; }
  friend std::string operator+(char a, const String& b) {
    return std::string(1, a).append(b.view());
  }

  friend std::ostream& operator<<(std::ostream& out, const String& s);

 private:
  static constexpr std::uint64_t SIZE_MASK = (std::uint64_t{1} << 56) - 1;

  std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(bytes_[15]); }
  bool is_long() const noexcept { return tag() == detail::LONG_STRING_TAG; }
  char* long_data() const noexcept {
    char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t long_size() const noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes_ + 8, sizeof word);
    return static_cast<std::size_t>(word & SIZE_MASK);
  }
  void make_empty() noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[15] = static_cast<char>(detail::SHORT_EMPTY_TAG);
  }
  void make(const char* data, std::size_t size) {
    if (size > INLINE) {
      make_long(data, size);
      return;
    }
    std::memset(bytes_, 0, sizeof bytes_);
    if (size > 0) std::memcpy(bytes_, data, size);
    bytes_[15] = static_cast<char>(detail::SHORT_EMPTY_TAG - size);
  }
  void make_long(const char* data, std::size_t size);
  void release() noexcept {
    if (is_long()) free_tree_memory(long_data(), long_size() + 1);
  }

  // Short: the bytes, zeros up to the last byte, 15 minus the length. Long: the pointer to the
  // bytes, then the length in seven bytes and LONG_STRING_TAG.
  alignas(8) char bytes_[16];
};

namespace detail {

// Members kept in a block of tree memory that starts with its capacity: what lists and maps are
// made of. Sixteen bytes like a value, the last one the tag of the kind it is, so that a list or a
// map is one of the forms a value takes. Members move by copying their bytes (no member holds a
// pointer into itself), so growing never runs a member's constructor.
template <class T, std::uint8_t TAG>
class Elements {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Elements() noexcept = default;
  explicit Elements(std::size_t n) { resize(n); }
  Elements(std::initializer_list<T> items);
  template <std::input_iterator It, std::sentinel_for<It> End>
  Elements(It first, End last);
  Elements(const Elements& other);
  Elements(Elements&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mark_(std::exchange(other.mark_, 0)) {}
  Elements& operator=(const Elements& other);
  Elements& operator=(Elements&& other) noexcept;
  ~Elements();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return items_ == nullptr ? 0 : header()->capacity; }
  static constexpr std::size_t max_size() noexcept {
    return std::numeric_limits<std::uint32_t>::max();
  }

  T* data() noexcept { return items_; }
  const T* data() const noexcept { return items_; }
  iterator begin() noexcept { return items_; }
  iterator end() noexcept { return items_ + size_; }
  const_iterator begin() const noexcept { return items_; }
  const_iterator end() const noexcept { return items_ + size_; }
  const_iterator cbegin() const noexcept { return items_; }
  const_iterator cend() const noexcept { return items_ + size_; }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  T& operator[](std::size_t i) noexcept { return items_[i]; }
  const T& operator[](std::size_t i) const noexcept { return items_[i]; }
  T& front() noexcept { return items_[0]; }
  const T& front() const noexcept { return items_[0]; }
  T& back() noexcept { return items_[size_ - 1]; }
  const T& back() const noexcept { return items_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n > capacity()) reallocate(n);
  }
  void shrink_to_fit() {
    if (capacity() > size_) reallocate(size_);
  }
  void clear() noexcept {
    std::destroy(begin(), end());
    size_ = 0;
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity()) return grow_and_emplace(std::forward<Args>(args)...);
    T* at = std::construct_at(items_ + size_, std::forward<Args>(args)...);
    ++size_;
    return *at;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  void pop_back() noexcept { std::destroy_at(items_ + --size_); }

  iterator insert(const_iterator pos, T item);
  template <std::input_iterator It>
  iterator insert(const_iterator pos, It first, It last);
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) noexcept;
  void resize(std::size_t n);

  void swap(Elements& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(mark_, other.mark_);
  }

 protected:
  bool equals(const Elements& other) const;

 private:
  friend class quorvane::base::Value;
  // Gives the block back without running the members' destructors: for a value being destroyed
  // that has already given up what each of its members owned.
  void free_destroyed() noexcept {
    deallocate(std::exchange(items_, nullptr));
    size_ = 0;
  }

 private:
  struct Header {
    std::uint64_t capacity;
  };
  Header* header() const noexcept {
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(items_) - sizeof(Header));
  }
  static T* allocate(std::size_t capacity);
  static void deallocate(T* items) noexcept;
  static std::size_t grown(std::size_t capacity, std::size_t at_least);
  // Moves the members to a block of `capacity`, at least their number.
  void reallocate(std::size_t capacity);
  template <class... Args>
  T& grow_and_emplace(Args&&... args);
  // Room for `n` more members at `at`, the ones from there on moved up; answers where they go.
  T* open_gap(std::size_t at, std::size_t n);

 protected:
  T* items_ = nullptr;
  std::uint32_t size_ = 0;
  // What the kind built on these members keeps beside them (a map: whether its members may be out
  // of key order); moves with them, zero for none.
  std::uint8_t mark_ = 0;
  std::uint8_t unused_[2] = {};
  std::uint8_t tag_ = TAG;
};

}  // namespace detail

// A list's items: a vector of values.
class List : public detail::Elements<Value, detail::LIST_TAG> {
 public:
  using Elements::Elements;
  friend bool operator==(const List& a, const List& b) { return a.equals(b); }
};

// An object's members. Members keep the order they were added in, which is how records with a
// fixed member order are written; `sort_by_key` puts them in ascending key byte order, as Lua
// tables and canonical JSON require. Lookups use a binary search while the members are known to
// be sorted and a linear scan otherwise.
class Map : private detail::Elements<std::pair<String, Value>, detail::MAP_TAG> {
  using Members = detail::Elements<std::pair<String, Value>, detail::MAP_TAG>;
  friend class Value;

 public:
  using Entry = std::pair<String, Value>;
  using Members::const_iterator;
  using Members::iterator;
  using Members::value_type;

  Map() noexcept = default;
  Map(std::initializer_list<Entry> entries);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Replaces the value of an existing key in place, or appends a new member.
  Value& set(String key, Value value);
  // Appends without looking for an existing key; the caller knows the key is new.
  Value& append(String key, Value value);
  bool erase(std::string_view key);

  // Stable sort by key bytes; when a key occurs more than once the last one wins.
  void sort_by_key();
  bool sorted() const noexcept { return mark_ == 0; }

  // For a reader that puts members in order itself, without a check of each key against the one
  // before: `push_back` appends a member as it is (the map counts as unsorted from then on), and
  // `from_sorted` takes members the caller has put in strictly ascending key order as sorted.
  void push_back(Entry entry);
  // The same, the member made where it goes from what makes its key and its value.
  template <class Key>
  void emplace_member(Key&& key, Value&& value);
  static Map from_sorted(Map members);

  using Members::begin;
  using Members::capacity;
  using Members::empty;
  using Members::end;
  using Members::erase;
  using Members::reserve;
  using Members::shrink_to_fit;
  using Members::size;
  void clear() noexcept {
    Members::clear();
    mark_ = 0;
  }
  std::span<const Entry> entries() const noexcept;

  friend bool operator==(const Map& a, const Map& b) { return a.equals(b); }
};

// The one value type of the program: the Lua value tree and every JSON document.
//
// Integers are int64. A JSON integer above the int64 range, up to 2^64 - 1, is kept exact as
// UInt; every integer that fits int64 is always stored as Int, whichever way it was built, so an
// integer has exactly one representation and equality stays structural.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, List, Map };

  Value() noexcept { set_null(); }
  Value(std::nullptr_t) noexcept { set_null(); }
  Value(bool b) noexcept { set_scalar(detail::BOOL_TAG, b); }
  Value(int i) noexcept { set_scalar(detail::INT_TAG, static_cast<std::int64_t>(i)); }
  Value(unsigned i) noexcept { set_scalar(detail::INT_TAG, static_cast<std::int64_t>(i)); }
  Value(long i) noexcept { set_scalar(detail::INT_TAG, static_cast<std::int64_t>(i)); }
  Value(long long i) noexcept { set_scalar(detail::INT_TAG, static_cast<std::int64_t>(i)); }
  Value(unsigned long i) noexcept { set_integer(i); }
  Value(unsigned long long i) noexcept { set_integer(i); }
  Value(double d) noexcept { set_scalar(detail::DOUBLE_TAG, d); }
  Value(const char* s) : string_(s) {}
  Value(const std::string& s) : string_(s) {}
  Value(std::string_view s) : string_(s) {}
  Value(std::string_view s, String::ReadableAhead ahead) : string_(s, ahead) {}
  Value(String s) noexcept : string_(std::move(s)) {}
  Value(List l) noexcept : list_(std::move(l)) {}
  Value(Map m) noexcept : map_(std::move(m)) {}
  // No value is made from another pointer (the members of lists and maps are reached by plain
  // pointers, which would otherwise turn into booleans).
  template <class T>
  requires(!std::is_same_v<std::remove_cv_t<T>, char>) Value(T*)
  = delete;

  Value(const Value& other) {
    if (other.tag() < detail::LONG_STRING_TAG) {
      std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
    } else {
      copy_from(other);
    }
  }
  Value(Value&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
    other.set_null();
  }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    // Taken first: `other` may lie inside what this value gives up (a member moved up into its own
    // map).
    alignas(Value) unsigned char taken[sizeof(Value)];
    std::memcpy(taken, &other, sizeof taken);
    other.set_null();
    if (tag() >= detail::LONG_STRING_TAG) release();
    std::memcpy(static_cast<void*>(this), taken, sizeof taken);
    return *this;
  }
  // Deep trees (a hostile file can nest thousands of levels) are torn down iteratively.
  ~Value() {
    if (tag() >= detail::LONG_STRING_TAG) release();
  }

  Kind kind() const noexcept { return KINDS[tag()]; }
  bool is_null() const noexcept { return tag() == detail::NULL_TAG; }
  bool is_bool() const noexcept { return tag() == detail::BOOL_TAG; }
  bool is_int() const noexcept { return tag() == detail::INT_TAG; }
  // An integer above the int64 range.
  bool is_uint() const noexcept { return tag() == detail::UINT_TAG; }
  bool is_integer() const noexcept { return is_int() || is_uint(); }
  bool is_double() const noexcept { return tag() == detail::DOUBLE_TAG; }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept {
    return tag() <= detail::SHORT_EMPTY_TAG || tag() == detail::LONG_STRING_TAG;
  }
  bool is_list() const noexcept { return tag() == detail::LIST_TAG; }
  bool is_map() const noexcept { return tag() == detail::MAP_TAG; }

  // Accessors expect the matching kind; check it first.
  bool as_bool() const {
    expect(is_bool());
    return scalar_.b;
  }
  std::int64_t as_int() const {
    expect(is_int());
    return scalar_.i;
  }
  std::uint64_t as_uint() const {
    expect(is_uint());
    return scalar_.u;
  }
  double as_double() const {
    expect(is_double());
    return scalar_.d;
  }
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
  const String& as_string() const {
    expect(is_string());
    return string_;
  }
  String& as_string() {
    expect(is_string());
    return string_;
  }
  const List& as_list() const {
    expect(is_list());
    return list_;
  }
  List& as_list() {
    expect(is_list());
    return list_;
  }
  const Map& as_map() const {
    expect(is_map());
    return map_;
  }
  Map& as_map() {
    expect(is_map());
    return map_;
  }

  // Member of a map, or nullptr when this is not a map or has no such key.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);

  // Typed reads of a map member that answer nullptr when the member is missing or of another
  // kind; they keep the many "read this field if it is a text" sites short.
  const String* get_string(std::string_view key) const;
  const List* get_list(std::string_view key) const;
  const Map* get_map(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  // The payload of the kinds that own nothing, and the tag where every form keeps it.
  struct Scalar {
    union {
      bool b;
      std::int64_t i;
      std::uint64_t u;
      double d;
    };
    std::uint8_t unused[7];
    std::uint8_t tag;
  };

  static constexpr Kind KINDS[] = {
      Kind::String, Kind::String, Kind::String, Kind::String, Kind::String, Kind::String,
      Kind::String, Kind::String, Kind::String, Kind::String, Kind::String, Kind::String,
      Kind::String, Kind::String, Kind::String, Kind::String, Kind::Null,   Kind::Bool,
      Kind::Int,    Kind::UInt,   Kind::Double, Kind::String, Kind::List,   Kind::Map};

  std::uint8_t tag() const noexcept {
    std::uint8_t t;
    std::memcpy(&t, reinterpret_cast<const unsigned char*>(this) + 15, 1);
    return t;
  }
  void set_null() noexcept { set_scalar(detail::NULL_TAG, std::int64_t{0}); }
  template <class T>
  void set_scalar(std::uint8_t tag, T payload) noexcept {
    scalar_.u = 0;
    std::memcpy(&scalar_.u, &payload, sizeof payload);
    std::memset(scalar_.unused, 0, sizeof scalar_.unused);
    scalar_.tag = tag;
  }
  void set_integer(std::uint64_t i) noexcept {
    if (i <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      set_scalar(detail::INT_TAG, static_cast<std::int64_t>(i));
    } else {
      set_scalar(detail::UINT_TAG, i);
    }
  }
  static void expect(bool right_kind) {
    if (!right_kind) wrong_kind();
  }
  [[noreturn]] static void wrong_kind();
  void copy_from(const Value& other);
  // Gives up a long string, a list or a map.
  void release() noexcept;

  union {
    Scalar scalar_;
    String string_;
    List list_;
    Map map_;
  };
};

static_assert(sizeof(String) == 16 && sizeof(List) == 16 && sizeof(Map) == 16);
static_assert(sizeof(Value) == 16 && sizeof(Map::Entry) == 32);
static_assert(alignof(Value) <= 8 && alignof(Map::Entry) <= 8, "members follow an 8-byte capacity");

const char* kind_name(Value::Kind kind);

inline void Map::push_back(Entry entry) {
  mark_ = 1;
  emplace_back(std::move(entry));
}
template <class Key>
void Map::emplace_member(Key&& key, Value&& value) {
  mark_ = 1;
  Members::emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                        std::forward_as_tuple(std::move(value)));
}
inline Map Map::from_sorted(Map members) {
  members.mark_ = 0;
  return members;
}
inline std::span<const Map::Entry> Map::entries() const noexcept {
  return {begin(), end()};
}

namespace detail {

template <class T, std::uint8_t TAG>
T* Elements<T, TAG>::allocate(std::size_t capacity) {
  if (capacity > max_size()) throw_too_long();
  auto* header = static_cast<Header*>(allocate_tree_memory(sizeof(Header) + capacity * sizeof(T)));
  header->capacity = capacity;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(header) + sizeof(Header));
}

template <class T, std::uint8_t TAG>
void Elements<T, TAG>::deallocate(T* items) noexcept {
  if (items == nullptr) return;
  Header* header = reinterpret_cast<Header*>(reinterpret_cast<char*>(items) - sizeof(Header));
  free_tree_memory(header, sizeof(Header) + header->capacity * sizeof(T));
}

template <class T, std::uint8_t TAG>
std::size_t Elements<T, TAG>::grown(std::size_t capacity, std::size_t at_least) {
  if (at_least > max_size()) throw_too_long();
  return std::max(at_least, std::min<std::size_t>(capacity * 2, max_size()));
}

template <class T, std::uint8_t TAG>
void Elements<T, TAG>::reallocate(std::size_t capacity) {
  T* items = capacity == 0 ? nullptr : allocate(capacity);
  if (size_ > 0) std::memcpy(static_cast<void*>(items), items_, size_ * sizeof(T));
  deallocate(std::exchange(items_, items));
}

template <class T, std::uint8_t TAG>
template <class... Args>
T& Elements<T, TAG>::grow_and_emplace(Args&&... args) {
  T* items = allocate(grown(capacity(), std::size_t{size_} + 1));
  // Made before the members move: the arguments may be one of them.
  T* at;
  try {
    at = std::construct_at(items + size_, std::forward<Args>(args)...);
  } catch (...) {
    deallocate(items);
    throw;
  }
  if (size_ > 0) std::memcpy(static_cast<void*>(items), items_, size_ * sizeof(T));
  deallocate(std::exchange(items_, items));
  ++size_;
  return *at;
}

template <class T, std::uint8_t TAG>
T* Elements<T, TAG>::open_gap(std::size_t at, std::size_t n) {
  if (std::size_t{size_} + n > capacity()) {
    const std::size_t capacity = grown(this->capacity(), std::size_t{size_} + n);
    T* items = allocate(capacity);
    if (at > 0) std::memcpy(static_cast<void*>(items), items_, at * sizeof(T));
    if (size_ > at) {
      std::memcpy(static_cast<void*>(items + at + n), items_ + at, (size_ - at) * sizeof(T));
    }
    deallocate(std::exchange(items_, items));
  } else if (size_ > at) {
    std::memmove(static_cast<void*>(items_ + at + n), items_ + at, (size_ - at) * sizeof(T));
  }
  size_ += static_cast<std::uint32_t>(n);
  return items_ + at;
}

template <class T, std::uint8_t TAG>
Elements<T, TAG>::Elements(std::initializer_list<T> items) : Elements(items.begin(), items.end()) {}

template <class T, std::uint8_t TAG>
template <std::input_iterator It, std::sentinel_for<It> End>
Elements<T, TAG>::Elements(It first, End last) {
  if constexpr (std::forward_iterator<It>) {
    reserve(static_cast<std::size_t>(std::ranges::distance(first, last)));
  }
  for (; first != last; ++first) emplace_back(*first);
}

template <class T, std::uint8_t TAG>
Elements<T, TAG>::Elements(const Elements& other) : mark_(other.mark_) {
  if (other.size_ == 0) return;
  items_ = allocate(other.size_);
  try {
    for (; size_ < other.size_; ++size_) std::construct_at(items_ + size_, other.items_[size_]);
  } catch (...) {
    clear();
    deallocate(std::exchange(items_, nullptr));
    throw;
  }
}

template <class T, std::uint8_t TAG>
Elements<T, TAG>& Elements<T, TAG>::operator=(const Elements& other) {
  if (this != &other) {
    Elements copy(other);
    swap(copy);
  }
  return *this;
}

template <class T, std::uint8_t TAG>
Elements<T, TAG>& Elements<T, TAG>::operator=(Elements&& other) noexcept {
  // Taken first: `other` may lie inside what these members give up.
  Elements taken(std::move(other));
  swap(taken);
  return *this;
}

template <class T, std::uint8_t TAG>
Elements<T, TAG>::~Elements() {
  std::destroy(begin(), end());
  deallocate(items_);
}

template <class T, std::uint8_t TAG>
typename Elements<T, TAG>::iterator Elements<T, TAG>::insert(const_iterator pos, T item) {
  const auto at = static_cast<std::size_t>(pos - items_);
  T* gap = open_gap(at, 1);
  std::construct_at(gap, std::move(item));
  return gap;
}

template <class T, std::uint8_t TAG>
template <std::input_iterator It>
typename Elements<T, TAG>::iterator Elements<T, TAG>::insert(const_iterator pos, It first,
                                                             It last) {
  // Copies first: the range may lie in these members.
  Elements items(first, last);
  const auto at = static_cast<std::size_t>(pos - items_);
  if (items.empty()) return items_ + at;
  T* gap = open_gap(at, items.size());
  std::memcpy(static_cast<void*>(gap), items.items_, items.size() * sizeof(T));
  items.size_ = 0;
  return gap;
}

template <class T, std::uint8_t TAG>
typename Elements<T, TAG>::iterator Elements<T, TAG>::erase(const_iterator first,
                                                            const_iterator last) noexcept {
  T* from = items_ + (first - items_);
  T* to = items_ + (last - items_);
  if (from == to) return from;
  std::destroy(from, to);
  const auto tail = static_cast<std::size_t>(end() - to);
  if (tail > 0) std::memmove(static_cast<void*>(from), to, tail * sizeof(T));
  size_ -= static_cast<std::uint32_t>(to - from);
  return from;
}

template <class T, std::uint8_t TAG>
void Elements<T, TAG>::resize(std::size_t n) {
  if (n <= size_) {
    std::destroy(items_ + n, end());
    size_ = static_cast<std::uint32_t>(n);
    return;
  }
  reserve(n);
  while (size_ < n) emplace_back();
}

template <class T, std::uint8_t TAG>
bool Elements<T, TAG>::equals(const Elements& other) const {
  return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

}  // namespace detail

}  // namespace quorvane::base
