// The reader of SavedVariables text (luasv.h): one pass over the bytes reads each global's
// assignment and builds each table as soon as its closing brace is read. The reader opens with its
// entry points; then come, in this order:
//   the grammar      an assignment `Name = value`; values: quoted and long strings, numbers
//                    (number.h), true, false, nil, the words inf and nan, and tables; a table's
//                    fields, keyed or not; the white space and comments between tokens
//   the tables       the fields of every open table wait on one stack, their text keys on another
//                    (field_stack.h), until the table closes; a table whose keys are exactly 1..n
//                    becomes a list, any other a map in key order (member_order.h) where the last
//                    of equal keys wins; nil fields are left out
//   errors           the first error in the text is the answer, its line counted only then
//   the hand-over    on a large text, runs of fields and of globals that the table finder
//                    (table_finder.h) marks out are read on helper threads (job_pool.h) while this
//                    thread reads around them, and a table that waits for such runs is built on
//                    whichever thread is free
//   the pages        the pages of a text handed to the reader go back to the system, or become
//                    room for the tree, once every thread is past them
//
// What it guarantees: the answer, errors included, is the same on one thread as on several and
// whether pages are given back or not; strings are valid UTF-8 (invalid bytes become U+FFFD); no
// byte before or past the text is read. What it refuses: anything but assignments of literal
// values, since it evaluates nothing, and tables nested deeper than 200 levels, before the reader,
// which descends once a level, could run out of stack. A text it refuses leaves nothing of the
// document read so far.
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/processors.h"
#include "base/utf8.h"
#include "base/value_arena.h"
#include "luasv/byte_scan.h"
#include "luasv/char_class.h"
#include "luasv/field.h"
#include "luasv/field_stack.h"
#include "luasv/job_pool.h"
#include "luasv/long_bracket.h"
#include "luasv/luasv.h"
#include "luasv/member_order.h"
#include "luasv/number.h"
#include "luasv/plain_allocator.h"
#include "luasv/table_finder.h"

namespace quorvane::luasv {

namespace {

using base::List;
using base::Map;
using base::String;
using base::Value;
using detail::count_line_feeds;
using detail::drop_if_large;
using detail::Field;
using detail::find_line_end;
using detail::find_string_stop;
using detail::hex_value;
using detail::is_digit;
using detail::is_name_char;
using detail::is_name_start;
using detail::Job;
using detail::JobPool;
using detail::KeyForm;
using detail::long_bracket_at;
using detail::long_closer;
using detail::Number;
using detail::order_members;
using detail::OrderRoom;
using detail::permute;
using detail::PlainAllocator;
using detail::PlainVector;
using detail::prefix_of;
using detail::read_plain_integer;
using detail::skip_space;
using detail::Span;
using detail::Stack;
using detail::TableFinder;

// Where a string with escapes is put together. Not in the document's chunks: each time it grew
// there, the room it left stayed unused in the document, megabytes on a folder of long texts.
using PlainString = std::basic_string<char, std::char_traits<char>, PlainAllocator<char>>;

// Makes `out`, which holds nothing yet, what `args` make, built where it lies. A value built
// aside and moved in is read back as a whole right after its parts were written one by one, and
// the processor cannot hand such a read the narrower writes still in flight: it waits for them
// to reach the cache, on every value of the file.
template <class T, class... Args>
void put(T& out, Args&&... args) {
  std::destroy_at(&out);
  try {
    std::construct_at(&out, std::forward<Args>(args)...);
  } catch (...) {
    std::construct_at(&out);
    throw;
  }
}

// The game's own loader gives up near this depth; deeper input can only be hostile, and the
// reader descends once per level.
constexpr int MAX_TABLE_DEPTH = 200;

// How a byte appears in "unexpected character": the character with the byte's code, quoted.
std::string show_byte(unsigned char b) {
  std::string out = "'";
  switch (b) {
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\0':
      out += "\\0";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      // Controls (C0, DEL, C1), the no-break space and the soft hyphen are not printable.
      if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
        static constexpr char HEX[] = "0123456789abcdef";
        out += "\\u{";
        if (b >= 0x10) out += HEX[b >> 4];
        out += HEX[b & 0xF];
        out += '}';
      } else {
        base::append_utf8(out, b);
      }
  }
  out += '\'';
  return out;
}

// Maps of up to this many members are put in order by counting; larger ones are sorted.
constexpr std::size_t SMALL_MAP = 16;

// A list of up to this many fields that lie in one block of the stack is taken from it at once:
// so few fields hold less than a huge page, which a drain would give back as it passes.
constexpr std::size_t SIDE_BY_SIDE = 4096;

// No field: members are numbered in 32 bits, this one excluded.
constexpr std::uint32_t NO_FIELD = std::numeric_limits<std::uint32_t>::max();

constexpr std::size_t NO_RUN = static_cast<std::size_t>(-1);
// A table whose fields were read while some of them were read elsewhere is handed over to be built
// on another thread when this few of them wait on the reader's stack.
constexpr std::size_t HAND_OVER_FIELDS = 4096;

// What one thread of a read keeps from one table it reads to the next: its value arena, made the
// first time that thread reads a job (all arenas carve the chunks the process's trees share), and
// its reading room. The chunks the arenas fill belong to the document afterwards; the reading room
// lies outside them and is kept for the whole read, so that each job does not grow its own.
struct ThreadPart {
  ThreadPart() : arena(base::ValueArena::SharedChunks{}) {}
  base::ValueArena arena;
  Stack<Field> fields;
  Stack<String> keys;
  PlainString scratch;
  OrderRoom order_room;
};

// The parts of one read, one for each thread that reads a part of the text.
class ThreadArenas {
 public:
  ThreadPart& for_this_thread() {
    // Keyed by a number no other read shares: a later read may sit at this one's address.
    thread_local std::uint64_t owner = 0;
    thread_local ThreadPart* part = nullptr;
    if (owner != id_) {
      std::lock_guard lock(mutex_);
      part = &parts_.emplace_back();
      owner = id_;
    }
    return *part;
  }

 private:
  static inline std::atomic<std::uint64_t> next_id_{1};

  const std::uint64_t id_ = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::mutex mutex_;
  std::deque<ThreadPart> parts_;  // a deque: making one never moves the others
};

class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::expected<SavedVariablesDocument, std::string> read_document() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    if (pool_ != nullptr) return read_globals_in_parallel();
    Map document;
    String name;
    for (;;) {
      skip();
      if (p_ == end_) break;
      maybe_release();
      Value value;
      if (!read_assignment(name, value)) return failure();
      document.append(std::move(name), std::move(value));
    }
    document.sort_by_key();
    return document;
  }

  // Reads with up to `helpers` more threads: the first finds the runs of fields and of globals
  // that span `chunk_min` (at most `chunk_max`), while this one reads; then all of them read those.
  // Pages of `buffer`, when given, go back to the system as the text is read.
  std::expected<SavedVariablesDocument, std::string> read_in_parallel(
      std::size_t chunk_min, std::size_t chunk_max, unsigned helpers, base::FileBuffer* buffer,
      std::size_t release_step, ThreadArenas* arenas) {
    arenas_ = arenas;
    TableFinder finder(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), chunk_min,
                       chunk_max);
    JobPool pool(
        helpers, [&finder] { finder.run(); }, [&](Job& job) { run_job(job); });
    finder_ = &finder;
    pool_ = &pool;
    backlog_ = 2 * std::size_t{helpers};
    if (buffer != nullptr) {
      release_as_read(*buffer, release_step,
                      arenas != nullptr ? &arenas->for_this_thread().arena : nullptr);
    }
    auto document = read_document();
    finder.stop();
    return document;
  }

  // Lets the reader hand the pages it has read back to the buffer's owner's system, or to
  // `room_for` as room for the tree: released pages read back as zeros, so only the buffer being
  // read may be given.
  void release_as_read(base::FileBuffer& buffer, std::size_t step, base::ValueArena* room_for) {
    buffer_ = &buffer;
    room_for_ = room_for;
    release_step_ = static_cast<std::ptrdiff_t>(step);
    released_to_ = begin_;
    last_release_at_ = begin_;
    unit_ = static_cast<std::ptrdiff_t>(buffer.release_unit());
    const auto units = static_cast<std::size_t>((end_ - begin_) / unit_ + 1);
    unit_lines_ = std::make_unique<std::ptrdiff_t[]>(units);
    unit_given_ = std::make_unique<std::atomic<bool>[]>(units);
    if (pool_ != nullptr) unit_jobs_ = std::make_unique<std::atomic<int>[]>(units);
  }

 private:
  unsigned char byte() const { return static_cast<unsigned char>(*p_); }

  // An assignment `Name = value` at the cursor.
  bool read_assignment(String& name, Value& value) {
    if (!is_name_start(byte())) return fail(p_, "unexpected character " + show_byte(byte()));
    name = String(read_name());
    skip();
    if (p_ == end_ || *p_ != '=') return fail(p_, "expected = after " + name);
    ++p_;
    return read_value(value);
  }

  bool read_value(Value& out) {
    skip();
    if (p_ == end_) return fail(p_, "unexpected end of file");
    switch (*p_) {
      case '"':
      case '\'':
        return read_quoted(out);
      case '[': {
        const auto level = long_bracket_level(p_);
        if (level < 0) return fail(p_, "unexpected [");
        return read_long_string(level, out);
      }
      case '{':
        return read_table(out);
      case '+':
      case '-':
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return read_number(out);
      default:
        return read_word(out);
    }
  }

  bool read_word(Value& out) {
    if (!is_name_start(byte())) return fail(p_, "unexpected character " + show_byte(byte()));
    const char* start = p_;
    const std::string_view word = read_name();
    if (word == "nil" || word == "inf" || word == "nan") {
      put(out);
    } else if (word == "true") {
      put(out, true);
    } else if (word == "false") {
      put(out, false);
    } else {
      return fail(start, "unexpected word " + std::string(word));
    }
    return true;
  }

  std::string_view read_name() {
    const char* start = p_;
    while (p_ < end_ && is_name_char(byte())) ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  bool read_long_string(std::ptrdiff_t level, Value& out) {
    const char* content = p_ + level + 2;
    if (content < end_ && *content == '\r') ++content;
    if (content < end_ && *content == '\n') ++content;
    const char* closer = find_closer(content, level);
    if (closer == nullptr) {
      p_ = end_;
      return fail(p_, "unterminated long string");
    }
    put(out, decode({content, static_cast<std::size_t>(closer - content)}));
    p_ = closer + level + 2;
    return true;
  }

  bool read_quoted(Value& out) { return read_quoted_text(out); }

  // A quoted string at the cursor, into `text`: a value, or the text key of a field.
  template <class Text>
  bool read_quoted_text(Text& text) {
    const char quote = *p_++;
    const char* start = p_;
    const auto stop = find_string_stop(p_, end_, quote);
    if (stop.at < end_ && *stop.at == quote) {
      // No escapes: the bytes are the string, and when all are ASCII they are valid UTF-8 too.
      const std::string_view bytes(start, static_cast<std::size_t>(stop.at - start));
      if (stop.ascii && end_ - start >= 16) {
        put(text, bytes, String::ReadableAhead{});
      } else if (stop.ascii) {
        put(text, bytes);
      } else {
        put(text, decode(bytes));
      }
      p_ = stop.at + 1;
      return true;
    }
    scratch_.clear();
    for (;;) {
      // Copy the plain run up to the next quote or backslash.
      const char* q = p_ == start ? stop.at : find_string_stop(p_, end_, quote).at;
      scratch_.append(p_, q);
      p_ = q;
      if (p_ == end_) return fail(p_, "unterminated string");
      if (*p_ == quote) break;
      const char* escape = p_++;
      if (p_ == end_) return fail(p_, "unterminated string");
      const unsigned char c = byte();
      switch (c) {
        case 'n':
          scratch_ += '\n';
          ++p_;
          break;
        case 'r':
          scratch_ += '\r';
          ++p_;
          break;
        case 't':
          scratch_ += '\t';
          ++p_;
          break;
        case 'v':
          scratch_ += '\v';
          ++p_;
          break;
        case 'a':
          scratch_ += '\a';
          ++p_;
          break;
        case 'b':
          scratch_ += '\b';
          ++p_;
          break;
        case 'f':
          scratch_ += '\f';
          ++p_;
          break;
        case '\n':
          scratch_ += '\n';
          ++p_;
          break;
        case '\r':
          scratch_ += '\n';
          ++p_;
          if (p_ < end_ && *p_ == '\n') ++p_;
          break;
        case 'x': {
          ++p_;
          int v = -1;
          if (end_ - p_ >= 2) {
            // Two bytes read as an unsigned hexadecimal number: two digits, or "+" and one.
            const int a = hex_value(static_cast<unsigned char>(p_[0]));
            const int b = hex_value(static_cast<unsigned char>(p_[1]));
            if (a >= 0 && b >= 0) {
              v = a * 16 + b;
            } else if (p_[0] == '+' && b >= 0) {
              v = b;
            }
          }
          if (v < 0) return fail(escape, "bad \\x escape");
          scratch_ += static_cast<char>(v);
          p_ += 2;
          break;
        }
        case 'z':
          p_ = skip_space(p_ + 1, end_);
          break;
        default:
          if (is_digit(c)) {
            int v = 0;
            for (int n = 0; n < 3 && p_ < end_ && is_digit(byte()); ++n, ++p_) {
              v = v * 10 + (*p_ - '0');
            }
            scratch_ += static_cast<char>(v & 0xFF);
          } else {
            scratch_ += static_cast<char>(c);
            ++p_;
          }
      }
    }
    ++p_;
    put(text, decode(scratch_));
    return true;
  }

  static String decode(std::string_view bytes) {
    if (base::is_valid_utf8(bytes)) return String(bytes);
    std::string mended;
    {
      // Only the string made from it belongs in the document.
      base::ValueArena::Outside outside;
      mended = base::decode_utf8_lossy(bytes);
    }
    return String(mended);
  }

  bool read_number(Value& out) {
    if (std::int64_t v; read_plain_integer(p_, end_, v)) {
      put(out, static_cast<long long>(v));
      return true;
    }
    const char* start = p_;
    const Number number = detail::read_number(p_, end_);
    p_ = number.end;
    switch (number.kind) {
      case Number::Kind::Integer:
        put(out, static_cast<long long>(number.integer));
        break;
      case Number::Kind::Float:
        put(out, number.real);
        break;
      case Number::Kind::Null:
        put(out);
        break;
      case Number::Kind::Bad:
        return fail(start, "bad number " + std::string(start, number.end));
    }
    return true;
  }

  bool read_table(Value& out) {
    const char* open = p_;
    if (++depth_ > MAX_TABLE_DEPTH) return fail(open, "tables nested too deeply");
    ++p_;
    const std::size_t base = fields_.size();
    const std::size_t key_base = keys_.size();
    const std::size_t pending = pending_;
    std::int64_t counter = 1;
    for (;;) {
      if (finder_ != nullptr && dispatch_run(false, counter)) continue;
      skip_gap();
      if (p_ == end_) return fail(p_, "unterminated table");
      if (*p_ == '}') {
        ++p_;
        break;
      }
      maybe_release();
      if (!read_field(counter)) return false;
      skip();
      if (p_ < end_ && (*p_ == ',' || *p_ == ';')) ++p_;
    }
    --depth_;
    if (pending_ != pending) {
      pending_ = pending;
      if (fields_.size() - base <= HAND_OVER_FIELDS) {
        // Some of it is still being read elsewhere: it is built once that is done, while the
        // reader goes on.
        hand_over_table(base, key_base);
        return true;
      }
      // Many of its fields were read here, which took long enough for what was read elsewhere
      // to be done; moving them all would cost more than the wait.
      if (!resolve_jobs(base, true)) return false;
    }
    finish_table(base, key_base, out);
    return true;
  }

  // One field of a table at the cursor, its key and its value; it joins the open tables' fields
  // unless it is nil. `counter` is the place of the next unkeyed field. The field waits on the
  // stack from the start, its value read straight into it: the fields of a table in it go above
  // it and are gone again when that table is finished.
  [[gnu::always_inline]] bool read_field(std::int64_t& counter) {
    Field& field = fields_.emplace_back();
    bool keyed = false;
    if (*p_ == '[' && long_bracket_level(p_) < 0) {
      ++p_;
      skip();
      if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
        field.form = KeyForm::Text;
        if (!read_quoted_text(keys_.emplace_back())) return false;
      } else if (read_plain_integer(p_, end_, field.key)) {
        // The common integer key, without a value made and taken apart again.
        field.form = KeyForm::Integer;
      } else {
        // Nothing in a key is handed out: a table there is built here, in place.
        Value key;
        ++in_key_;
        const bool read = read_value(key);
        --in_key_;
        if (!read) return false;
        set_key(field, std::move(key));
      }
      if (end_ - p_ >= 4 && std::memcmp(p_, "] = ", 4) == 0) {
        // How nearly every key ends.
        p_ += 4;
      } else {
        skip();
        if (p_ == end_ || *p_ != ']') return fail(p_, "expected ]");
        ++p_;
        skip();
        if (p_ == end_ || *p_ != '=') return fail(p_, "expected =");
        ++p_;
      }
      keyed = true;
    } else if (is_name_start(byte())) {
      // A name is a key only when "=" (and not "==") follows after plain white space; the
      // cursor stays put otherwise and the name is read as a value.
      const char* q = p_;
      while (q < end_ && is_name_char(static_cast<unsigned char>(*q))) ++q;
      const std::string_view run(p_, static_cast<std::size_t>(q - p_));
      if (q < end_ && run != "nil" && run != "true" && run != "false") {
        const char* r = skip_space(q, end_);
        if (r < end_ && *r == '=' && !(r + 1 < end_ && r[1] == '=')) {
          field.form = KeyForm::Text;
          keys_.emplace_back(run);
          p_ = r + 1;
          keyed = true;
        }
      }
    }
    if (!keyed) field.key = counter++;
    if (!read_value(field.value)) return false;
    if (pending_job_ >= 0) {
      field.job = std::exchange(pending_job_, -1);
      ++pending_;
    } else if (field.value.is_null()) {
      if (field.form == KeyForm::Text) keys_.pop_back();
      fields_.pop_back();
    }
    return true;
  }

  void set_key(Field& field, Value key) {
    switch (key.kind()) {
      case Value::Kind::String:
        keys_.emplace_back(std::move(key.as_string()));
        break;
      case Value::Kind::Int:
        field.form = KeyForm::Integer;
        field.key = key.as_int();
        return;
      case Value::Kind::Double:
        keys_.emplace_back(base::format_json_number(key.as_double()));
        break;
      case Value::Kind::Bool:
        keys_.emplace_back(key.as_bool() ? "true" : "false");
        break;
      default:
        keys_.emplace_back("null");
        break;
    }
    field.form = KeyForm::Text;
  }

  // White space and comments before the next token. Called before every token, so the common
  // case (a little white space, no comment) stays inline and works on a local cursor.
  [[gnu::always_inline]] void skip() {
    const char* p = p_;
    p = skip_space(p, end_);
    p_ = p;
    if (end_ - p >= 2 && p[0] == '-' && p[1] == '-') skip_comments();
  }

  // Before a table's field, where the comment that numbers the value before ("-- [12]") is met
  // on most lines of a list: a line comment ("--" and no long bracket) is passed here, and only
  // what follows it goes the general way.
  [[gnu::always_inline]] void skip_gap() {
    const char* p = skip_space(p_, end_);
    if (end_ - p >= 3 && p[0] == '-' && p[1] == '-' && p[2] != '[') {
      p = skip_space(find_line_end(p + 2, end_), end_);
    }
    p_ = p;
    if (end_ - p >= 2 && p[0] == '-' && p[1] == '-') skip_comments();
  }

  [[gnu::noinline]] void skip_comments() {
    for (;;) {
      p_ = skip_space(p_, end_);
      if (end_ - p_ < 2 || p_[0] != '-' || p_[1] != '-') return;
      p_ += 2;
      if (const auto level = long_bracket_level(p_); level >= 0) {
        // An unclosed long comment runs to the end of the input without an error.
        const char* closer = find_closer(p_ + level + 2, level);
        p_ = closer ? closer + level + 2 : end_;
      } else {
        p_ = find_line_end(p_, end_);
      }
    }
  }

  std::ptrdiff_t long_bracket_level(const char* at) const { return long_bracket_at(at, end_); }
  const char* find_closer(const char* from, std::ptrdiff_t level) const {
    return long_closer(from, end_, level);
  }

  // Builds the table whose fields lie on the stack from `base` (and their text keys from
  // `key_base`) and takes them off. A table whose keys are exactly 1..n becomes a list, any other
  // a map in key order where the last of equal keys wins. The values move once from the stack
  // into the list or map, in the order they were read; a table whose order differs is put in
  // order in place after that, so that the stack can give its memory back as it empties while the
  // table fills.
  void finish_table(std::size_t base, std::size_t key_base, Value& out) {
    const std::size_t n = fields_.size() - base;
    if (n == 0) {
      put(out, Map());
      return;
    }
    // Fields are at least two bytes of text each; a table of 2^32 of them cannot be held anyway.
    if (n >= NO_FIELD) throw std::bad_alloc();
    bool all_integers = true;
    bool sequence = true;
    // Most tables are small, their fields side by side in one block of the stack.
    Field* const run = fields_.contiguous(base, n);
    for (std::size_t i = 0; i < n; ++i) {
      const Field& field = run != nullptr ? run[i] : fields_[base + i];
      if (field.form == KeyForm::Text) {
        all_integers = false;
        sequence = false;
        break;
      }
      sequence = sequence && field.key == static_cast<std::int64_t>(i + 1);
    }
    if (sequence) {
      put(out, take_list(base, n, false, run));
    } else if (all_integers && integers_are_a_list(base, n)) {
      put(out, take_list(base, n, true, run));
    } else if (n > SMALL_MAP || !take_small_map(base, key_base, n, out)) {
      put(out, take_map(base, key_base, n));
    }
  }

  // Whether the integer keys of the table's fields are 1..n in some order, each once; if so
  // `room_.from` says which field each place of the list takes.
  bool integers_are_a_list(std::size_t base, std::size_t n) {
    PlainVector<std::uint32_t>& from = room_.from;
    from.assign(n, NO_FIELD);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t key = fields_[base + i].key;
      if (key < 1 || static_cast<std::uint64_t>(key) > n) return false;
      std::uint32_t& slot = from[static_cast<std::size_t>(key - 1)];
      if (slot != NO_FIELD) return false;
      slot = static_cast<std::uint32_t>(i);
    }
    return true;
  }

  // `run`: the fields, when they lie side by side.
  List take_list(std::size_t base, std::size_t n, bool reorder, Field* run) {
    List list;
    list.reserve(n);
    if (run != nullptr && n <= SIDE_BY_SIDE) {
      for (std::size_t i = 0; i < n; ++i) list.push_back(std::move(run[i].value));
      fields_.truncate(base);
    } else {
      Stack<Field>::Drain fields(fields_, base);
      for (std::size_t i = 0; i < n; ++i) list.push_back(std::move(fields.next().value));
    }
    if (reorder) {
      permute(list.data(), room_.from);
      drop_if_large(room_.from);
    }
    return list;
  }

  // A small map whose keys all differ in their first eight bytes, built in key order straight
  // from the stack, where its fields and keys still lie side by side; false, with nothing taken,
  // for any other. Most maps are this small, and their members are read in no order: each one's
  // place is the number of keys whose first eight bytes are below its own, counted without a
  // branch, where a sort's guesses at which way each comparison goes missed about once a member.
  bool take_small_map(std::size_t base, std::size_t key_base, std::size_t n, Value& out) {
    Field* const fields = fields_.contiguous(base, n);
    const std::size_t texts = keys_.size() - key_base;
    String* const keys = texts == 0 ? nullptr : keys_.contiguous(key_base, texts);
    if (fields == nullptr || (texts != 0 && keys == nullptr)) return false;
    // An integer key's text, written out once: at most 20 bytes, zeros after them.
    char digits[SMALL_MAP][24];
    std::uint8_t length[SMALL_MAP];
    std::uint8_t text_of[SMALL_MAP];
    std::uint64_t prefix[SMALL_MAP];
    for (std::size_t i = 0, t = 0; i < n; ++i) {
      if (fields[i].form == KeyForm::Text) {
        text_of[i] = static_cast<std::uint8_t>(t);
        prefix[i] = prefix_of(keys[t++]);
      } else {
        std::memset(digits[i], 0, 8);
        const auto written = std::to_chars(digits[i], digits[i] + 24, fields[i].key);
        length[i] = static_cast<std::uint8_t>(written.ptr - digits[i]);
        std::uint64_t first;
        std::memcpy(&first, digits[i], 8);
        prefix[i] = std::endian::native == std::endian::little ? std::byteswap(first) : first;
      }
    }
    std::uint8_t from[SMALL_MAP];
    std::uint32_t taken = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t below = 0;
      for (std::size_t j = 0; j < n; ++j) below += prefix[j] < prefix[i] ? 1 : 0;
      from[below & (SMALL_MAP - 1)] = static_cast<std::uint8_t>(i);
      taken |= std::uint32_t{1} << below;
    }
    // Equal prefixes share a place and leave another empty.
    if (taken != (std::uint32_t{1} << n) - 1) return false;
    Map entries;
    entries.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t i = from[r];
      if (fields[i].form == KeyForm::Text) {
        entries.emplace_member(std::move(keys[text_of[i]]), std::move(fields[i].value));
      } else {
        entries.emplace_member(std::string_view(digits[i], length[i]), std::move(fields[i].value));
      }
    }
    fields_.truncate(base);
    keys_.truncate(key_base);
    put(out, Map::from_sorted(std::move(entries)));
    return true;
  }

  // The members in the order they were read: each key is made once (an integer key written out
  // as its text) and the fields leave the stack as the map fills. A map whose keys were not read
  // in order is put in order afterwards, where its keys now lie side by side.
  Map take_map(std::size_t base, std::size_t key_base, std::size_t n) {
    Map entries;
    entries.reserve(n);
    {
      Stack<Field>::Drain fields(fields_, base);
      Stack<String>::Drain keys(keys_, key_base);
      for (std::size_t i = 0; i < n; ++i) {
        Field& field = fields.next();
        if (field.form == KeyForm::Text) {
          entries.emplace_member(std::move(keys.next()), std::move(field.value));
        } else {
          char buffer[24];
          const auto written = std::to_chars(buffer, buffer + sizeof buffer, field.key);
          entries.emplace_member(std::string_view(buffer, written.ptr), std::move(field.value));
        }
      }
    }
    order_members(entries, room_);
    return Map::from_sorted(std::move(entries));
  }

  bool fail(const char* at, std::string detail) {
    error_at_ = at;
    error_detail_ = std::move(detail);
    return false;
  }

  std::unexpected<std::string> failure() {
    if (pool_ != nullptr) return parallel_failure();
    // Lines are counted only now, so the happy path never tracks them.
    const auto line = 1 + lines_before(error_at_);
    return std::unexpected("SavedVariables parse error at line " + std::to_string(line) + ": " +
                           error_detail_);
  }

  // The first error in the text, wherever it was met: every job handed out is waited for, and
  // lines in stretches already given back are the ones counted when they were released.
  std::unexpected<std::string> parallel_failure() {
    const std::deque<Job>& jobs = pool_->settle();
    auto at = static_cast<std::size_t>(error_at_ - begin_);
    const std::string* detail = &error_detail_;
    for (const Job& job : jobs) {
      if (!job.ok && job.error_at < at) {
        at = job.error_at;
        detail = &job.error_detail;
      }
    }
    const auto lines = lines_before(begin_ + at);
    return std::unexpected("SavedVariables parse error at line " + std::to_string(1 + lines) +
                           ": " + *detail);
  }

  // Lines before `at`, counted in the text where it is still there and taken from the count made
  // when a unit was given back where not. The unit holding `at` is never given back before an
  // error at `at` is reported.
  std::ptrdiff_t lines_before(const char* at) const {
    if (buffer_ == nullptr) return static_cast<std::ptrdiff_t>(count_line_feeds(begin_, at));
    const auto end = static_cast<std::size_t>(at - begin_);
    const auto unit = static_cast<std::size_t>(unit_);
    std::ptrdiff_t lines = 0;
    for (std::size_t from = 0; from < end; from += unit) {
      const std::size_t to = std::min(end, from + unit);
      const std::size_t u = from / unit;
      lines += unit_given_[u].load(std::memory_order_acquire) && to == from + unit
                   ? unit_lines_[u]
                   : static_cast<std::ptrdiff_t>(count_line_feeds(begin_ + from, begin_ + to));
    }
    return lines;
  }

  // At the start of a field of a table (`globals` false; `counter` the place of its next unkeyed
  // field) or of a global: when a run found by the finder starts here, hands it to the pool,
  // leaves a field on the stack that stands for it, and moves past it.
  bool dispatch_run(bool globals, std::int64_t counter) {
    while (pool_->help_if_behind(backlog_)) {
    }
    const auto at = static_cast<std::size_t>(p_ - begin_);
    if (at < next_run_ && !finder_->has_new()) return false;
    finder_->take_new(runs_);
    // Runs the reader has passed are of no use any more.
    runs_.erase(runs_.begin(), runs_.lower_bound(at));
    auto found = runs_.begin();
    const bool here = found != runs_.end() && found->first == at;
    if (!here || found->second.globals != globals || in_key_ > 0) {
      if (here) found = runs_.erase(found);
      next_run_ = found == runs_.end() ? NO_RUN : found->first;
      return false;
    }
    const Span span = found->second;
    runs_.erase(found);
    next_run_ = runs_.empty() ? NO_RUN : runs_.begin()->first;
    count_job(span, 1);
    Job job;
    job.kind = globals ? Job::Kind::Globals : Job::Kind::Fields;
    job.span = span;
    job.depth = depth_;
    job.first_position = counter;
    fields_.emplace_back().job = pool_->submit(std::move(job));
    ++pending_;
    p_ = begin_ + span.close + 1;
    // The text passed so far may go as soon as the runs in it are read.
    maybe_release();
    return true;
  }

  // Hands the table whose fields lie on the stack from `base` (and their text keys from
  // `key_base`) to the pool, to be built once the jobs among them are done, and takes them off:
  // the reader goes on meanwhile. The field the table is the value of takes the job.
  void hand_over_table(std::size_t base, std::size_t key_base) {
    Job job;
    job.kind = Job::Kind::Table;
    job.fields.reserve(fields_.size() - base);
    job.keys.reserve(keys_.size() - key_base);
    {
      Stack<Field>::Drain fields(fields_, base);
      for (std::size_t i = base, n = fields_.size(); i < n; ++i) {
        job.fields.push_back(std::move(fields.next()));
      }
      Stack<String>::Drain keys(keys_, key_base);
      for (std::size_t i = key_base, n = keys_.size(); i < n; ++i) {
        job.keys.push_back(std::move(keys.next()));
      }
    }
    pending_job_ = pool_->submit(std::move(job));
  }

  // Puts the values of the fields from `base` that were read elsewhere in place, and the fields of
  // the runs read elsewhere where the fields that stand for them are, their text keys beside them
  // in the same order. With `help`, waiting runs other jobs meanwhile.
  bool resolve_jobs(std::size_t base, bool help) {
    std::size_t runs = 0;
    std::size_t slots = 0;  // for the fields of the runs, one at least for each run
    std::size_t empty = 0;  // runs of nil fields only
    std::size_t run_keys = 0;
    std::int64_t shift = 0;  // unkeyed fields of all the runs
    for (std::size_t i = base; i < fields_.size(); ++i) {
      Field& field = fields_[i];
      if (field.job < 0) continue;
      Job& job = pool_->wait(field.job, help);
      if (!job.ok) return fail(begin_ + job.error_at, job.error_detail);
      if (job.kind == Job::Kind::Table) {
        field.value = std::move(job.result);
        field.job = -1;
        continue;
      }
      ++runs;
      slots += std::max<std::size_t>(job.fields.size(), 1);
      empty += job.fields.empty() ? 1 : 0;
      run_keys += job.keys.size();
      shift += job.positions;
    }
    if (runs == 0) return true;
    // The stack grows to its new size and every field moves up to its place, the last first, so
    // that no second copy of a large table's fields is made. Unkeyed fields read here come after
    // those of the runs before them: going down, the shift loses the runs passed. A run with no
    // fields leaves a gap, closed afterwards.
    constexpr std::int32_t GAP = -2;
    const std::size_t old_size = fields_.size();
    std::size_t key_from = keys_.size();
    for (std::size_t i = runs; i < slots; ++i) fields_.emplace_back();
    for (std::size_t i = 0; i < run_keys; ++i) keys_.emplace_back();
    std::size_t to = fields_.size();
    std::size_t key_to = keys_.size();
    for (std::size_t from = old_size; from-- > base;) {
      Field& field = fields_[from];
      if (field.job < 0) {
        if (field.form == KeyForm::Positional) field.key += shift;
        if (field.form == KeyForm::Text && --key_to != --key_from) {
          keys_[key_to] = std::move(keys_[key_from]);
        }
        if (--to != from) fields_[to] = std::move(field);
        continue;
      }
      Job& job = pool_->wait(field.job, help);
      shift -= job.positions;
      const std::int64_t first_position = job.first_position + shift;
      for (std::size_t k = job.keys.size(); k-- > 0;) keys_[--key_to] = std::move(job.keys[k]);
      if (job.fields.empty()) fields_[--to].job = GAP;
      for (std::size_t k = job.fields.size(); k-- > 0;) {
        Field& in_run = job.fields[k];
        if (in_run.form == KeyForm::Positional) in_run.key += first_position - 1;
        fields_[--to] = std::move(in_run);
      }
      decltype(job.fields)().swap(job.fields);
      decltype(job.keys)().swap(job.keys);
    }
    if (empty > 0) {
      std::size_t kept = base;
      for (std::size_t i = base; i < fields_.size(); ++i) {
        if (fields_[i].job == GAP) continue;
        if (kept != i) fields_[kept] = std::move(fields_[i]);
        ++kept;
      }
      fields_.truncate(kept);
    }
    return true;
  }

  // The globals while runs of them, and of the fields of their tables, are read elsewhere: each
  // waits on the stack, a field keyed by its name, until the end, where what was read elsewhere
  // is put in place.
  std::expected<SavedVariablesDocument, std::string> read_globals_in_parallel() {
    for (;;) {
      if (dispatch_run(true, 0)) continue;
      skip();
      if (p_ == end_) break;
      maybe_release();
      Field& field = fields_.emplace_back();
      field.form = KeyForm::Text;
      if (!read_assignment(keys_.emplace_back(), field.value)) return failure();
      if (pending_job_ >= 0) field.job = std::exchange(pending_job_, -1);
    }
    release_read(true);
    if (!resolve_jobs(0, true)) return failure();
    Map document;
    document.reserve(fields_.size());
    {
      Stack<Field>::Drain fields(fields_, 0);
      Stack<String>::Drain keys(keys_, 0);
      for (std::size_t i = 0, n = fields_.size(); i < n; ++i) {
        document.append(std::move(keys.next()), std::move(fields.next().value));
      }
    }
    document.sort_by_key();
    return document;
  }

  // Runs one job handed out, on the calling thread.
  void run_job(Job& job) const {
    std::optional<base::ValueArena::Use> use;
    ThreadPart* part = arenas_ != nullptr ? &arenas_->for_this_thread() : nullptr;
    if (part != nullptr) use.emplace(part->arena);
    Reader sub(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)));
    if (part != nullptr) sub.swap_room(*part);
    // Only to wait for older jobs: the reader hands nothing out from a job.
    sub.pool_ = pool_;
    bool ok;
    if (job.kind == Job::Kind::Table) {
      ok = sub.build_table(job);
    } else {
      ok = sub.read_run(job);
      // Its text is read: the units that hold it may go back. A run with an error keeps them, so
      // that the error's line can still be counted.
      if (ok) count_job(job.span, -1);
    }
    job.ok = ok;
    if (!ok) {
      job.error_at = static_cast<std::size_t>(sub.error_at_ - begin_);
      job.error_detail = std::move(sub.error_detail_);
    }
    sub.fields_.truncate(0);
    sub.keys_.truncate(0);
    if (part != nullptr) sub.swap_room(*part);
  }

  // Reads a run of fields or of globals: what lies from its opening to its closing, read as the
  // reader that handed it out would have read it there.
  bool read_run(Job& job) {
    p_ = begin_ + job.span.open;
    depth_ = job.depth;
    const char* const stop = begin_ + job.span.close + 1;
    std::int64_t counter = 1;
    while (p_ < stop) {
      skip();
      if (p_ >= stop) break;
      if (job.kind == Job::Kind::Globals) {
        Field& field = fields_.emplace_back();
        field.form = KeyForm::Text;
        if (!read_assignment(keys_.emplace_back(), field.value)) return false;
      } else {
        if (!read_field(counter)) return false;
        skip();
        if (p_ < end_ && (*p_ == ',' || *p_ == ';')) ++p_;
      }
    }
    // Cannot happen for a run the finder found; kept so that a disagreement is an error rather
    // than a wrong document.
    if (p_ != stop) return fail(begin_ + job.span.close, "unexpected }");
    // Exactly as many as there are: the jobs of a table keep their fields until it is built, and
    // the reading room they needed stays with the thread.
    job.fields.reserve(fields_.size());
    for (std::size_t i = 0; i < fields_.size(); ++i) job.fields.push_back(std::move(fields_[i]));
    job.keys.reserve(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) job.keys.push_back(std::move(keys_[i]));
    job.positions = counter - 1;
    return true;
  }

  // Builds a table handed out with the jobs among its fields, once they are done.
  bool build_table(Job& job) {
    for (Field& field : job.fields) fields_.emplace_back(std::move(field));
    for (String& key : job.keys) keys_.emplace_back(std::move(key));
    decltype(job.fields)().swap(job.fields);
    decltype(job.keys)().swap(job.keys);
    if (!resolve_jobs(0, false)) return false;
    finish_table(0, 0, job.result);
    return true;
  }

  void swap_room(ThreadPart& part) {
    std::swap(fields_, part.fields);
    std::swap(keys_, part.keys);
    scratch_.swap(part.scratch);
    std::swap(room_, part.order_room);
  }

  // Called only where nothing behind the cursor is still referenced (the start of a field or an
  // assignment, or after a handed-out run was waited for). Gives back each whole release unit
  // (the buffer starts on one, so each goes back once and huge pages are never split) that every
  // reader has left behind: behind the cursor and the table finder, and in no run handed out
  // and not yet read without error. A run read slowly on another thread keeps only its own
  // units, not all the text after it; the thread that reads a run gives back the units it was
  // the last to need. At every field this is one compare: the look is taken once the cursor has
  // gone a step on since the last.
  [[gnu::always_inline]] void maybe_release() {
    if (buffer_ != nullptr && p_ - last_release_at_ >= release_step_) release_read();
  }

  [[gnu::noinline]] void release_read(bool job_finished = false) {
    if (buffer_ == nullptr) return;
    if (!job_finished && p_ - last_release_at_ < release_step_) return;
    last_release_at_ = p_;
    const char* limit = p_;
    if (finder_ != nullptr) limit = std::min(limit, begin_ + finder_->passed());
    released_limit_.store(static_cast<std::size_t>(limit - begin_), std::memory_order_release);
    const auto units = static_cast<std::size_t>((limit - begin_) / unit_);
    const char* first_kept = nullptr;
    for (std::size_t u = static_cast<std::size_t>((released_to_ - begin_) / unit_); u < units;
         ++u) {
      give_back_unit(u);
      if (first_kept == nullptr && !unit_given_[u].load(std::memory_order_acquire)) {
        first_kept = begin_ + static_cast<std::ptrdiff_t>(u) * unit_;
      }
    }
    // The start of the first unit not given back, where the next look begins.
    if (first_kept == nullptr) first_kept = begin_ + static_cast<std::ptrdiff_t>(units) * unit_;
    released_to_ = std::max(released_to_, first_kept);
  }

  // Gives unit `u` back when every reader is done with it, on whichever thread finds that first.
  // Its lines are counted first, so errors keep their line.
  void give_back_unit(std::size_t u) const {
    const std::size_t from = u * static_cast<std::size_t>(unit_);
    const std::size_t to = from + static_cast<std::size_t>(unit_);
    if (to > released_limit_.load(std::memory_order_acquire)) return;
    if (unit_jobs_ != nullptr && unit_jobs_[u].load(std::memory_order_acquire) != 0) return;
    if (unit_given_[u].exchange(true, std::memory_order_acq_rel)) return;
    unit_lines_[u] = static_cast<std::ptrdiff_t>(count_line_feeds(begin_ + from, begin_ + to));
    // Text read is room for the tree: its pages are there already, where fresh ones would have to
    // be found and cleared.
    if (room_for_ != nullptr) {
      if (char* memory = buffer_->hand_over(from, to)) {
        room_for_->adopt(memory, to - from);
        return;
      }
    }
    buffer_->release(from, to);
  }

  // Counts the handed-out run `span` in (or, once read without error, out of) the units that
  // hold its text, which are then kept.
  void count_job(Span span, int by) const {
    if (unit_jobs_ == nullptr) return;
    for (auto u = static_cast<std::ptrdiff_t>(span.open) / unit_;
         u <= static_cast<std::ptrdiff_t>(span.close) / unit_; ++u) {
      unit_jobs_[static_cast<std::size_t>(u)].fetch_add(by, std::memory_order_acq_rel);
      if (by < 0) give_back_unit(static_cast<std::size_t>(u));
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  base::FileBuffer* buffer_ = nullptr;
  base::ValueArena* room_for_ = nullptr;  // takes the pages of the text read, when there is one
  // Reading on several threads (the first reader only).
  TableFinder* finder_ = nullptr;
  std::map<std::size_t, Span> runs_;  // found so far and not yet passed, by where they open
  std::size_t next_run_ = 0;          // where the first of them opens, as last seen
  JobPool* pool_ = nullptr;
  std::size_t backlog_ = 0;  // jobs that may wait before the reader runs them itself
  ThreadArenas* arenas_ = nullptr;
  // The job of the table just read, when it was handed out to be built elsewhere.
  std::int32_t pending_job_ = -1;
  // Fields on the stack whose value, or whose run, is being read elsewhere.
  std::size_t pending_ = 0;
  int in_key_ = 0;  // inside the key of a field
  std::ptrdiff_t release_step_ = 0;
  std::ptrdiff_t unit_ = 1;                       // what is given back at a time
  const char* released_to_ = nullptr;             // every unit before it is given back or kept
  const char* last_release_at_ = nullptr;         // the cursor at the last look
  std::unique_ptr<std::ptrdiff_t[]> unit_lines_;  // for each unit given back, its lines
  std::unique_ptr<std::atomic<bool>[]> unit_given_;
  std::atomic<std::size_t> released_limit_ = 0;  // every reader is past the text before it
  // For each unit, the runs handed out that hold text in it and are not yet read without error.
  std::unique_ptr<std::atomic<int>[]> unit_jobs_;
  PlainString scratch_;
  Stack<Field> fields_;  // fields of every open table, innermost last
  Stack<String> keys_;   // their text keys, in the same order
  // Scratch of the table being finished, and (in `from`) which field each place of a list takes.
  OrderRoom room_;
  const char* error_at_ = nullptr;
  std::string error_detail_;
};

}  // namespace

namespace {

std::expected<SavedVariablesDocument, std::string> read(std::string_view bytes,
                                                        base::FileBuffer* buffer,
                                                        std::size_t release_step,
                                                        const ReadOptions& options) {
  if (bytes.size() < options.release_from) buffer = nullptr;
  Reader reader(bytes);
  const unsigned threads =
      options.threads != 0 ? options.threads : std::min(base::usable_processors(), 8u);
  const bool parallel = threads > 1 && bytes.size() >= options.parallel_from;
  // The tree's lists, maps and strings come from the huge pages the process's trees share (see
  // base::ValueArena::SharedChunks), one arena per reading thread; a text in huge pages hands
  // them over as it is read, a huge page at a time, so that no chunk is mapped while text already
  // read could take its place.
  std::optional<ThreadArenas> arenas;
  std::optional<base::ValueArena::Use> use;
  if (bytes.size() >= options.arena_from) {
    arenas.emplace();
    use.emplace(arenas->for_this_thread().arena);
  }
  if (parallel) {
    return reader.read_in_parallel(options.chunk_min, options.chunk_max, threads - 1, buffer,
                                   release_step, arenas ? &*arenas : nullptr);
  }
  if (buffer != nullptr) {
    reader.release_as_read(*buffer, release_step,
                           arenas ? &arenas->for_this_thread().arena : nullptr);
  }
  return reader.read_document();
}

}  // namespace

std::expected<SavedVariablesDocument, std::string> parse_saved_variables(
    std::string_view bytes, const ReadOptions& options) {
  return read(bytes, nullptr, 0, options);
}

std::expected<SavedVariablesDocument, std::string> parse_saved_variables_consuming(
    base::FileBuffer bytes, std::size_t release_step, const ReadOptions& options) {
  return read(bytes.view(), &bytes, std::max<std::size_t>(release_step, 1), options);
}

}  // namespace quorvane::luasv
