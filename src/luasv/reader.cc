#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/processors.h"
#include "base/utf8.h"
#include "base/value_arena.h"
#include "luasv/field.h"
#include "luasv/job_pool.h"
#include "luasv/long_bracket.h"
#include "luasv/luasv.h"
#include "luasv/table_finder.h"

namespace quorvane::luasv {

namespace {

using base::List;
using base::Map;
using base::Value;
using detail::Field;
using detail::Job;
using detail::JobPool;
using detail::long_bracket_at;
using detail::long_closer;
using detail::Span;
using detail::TableFinder;

// The game's own loader gives up near this depth; deeper input can only be hostile, and the
// reader descends once per level.
constexpr int MAX_TABLE_DEPTH = 200;

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool is_alpha(unsigned char c) {
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool is_name_start(unsigned char c) {
  return c == '_' || is_alpha(c);
}
bool is_name_char(unsigned char c) {
  return c == '_' || is_alpha(c) || is_digit(c);
}

int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  const unsigned char l = c | 0x20;
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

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

// For a decimal token that std::from_chars found out of range: whether its magnitude is at
// least 1 (so it overflowed) rather than below the smallest double (so it underflowed to zero).
bool magnitude_at_least_one(std::string_view t) {
  const std::size_t e_pos = t.find_first_of("eE");
  const std::string_view mantissa = t.substr(0, e_pos);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::int64_t power = 0;
  bool found = false;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    const char c = mantissa[i];
    if (c == '.' || c == '0') continue;
    power = i < point ? static_cast<std::int64_t>(point - i - 1)
                      : -static_cast<std::int64_t>(i - point);
    found = true;
    break;
  }
  if (!found) return false;
  std::int64_t exponent = 0;
  if (e_pos != std::string_view::npos) {
    std::string_view e = t.substr(e_pos + 1);
    bool negative = false;
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
      negative = e.front() == '-';
      e.remove_prefix(1);
    }
    constexpr std::int64_t CAP = std::int64_t{1} << 40;
    for (char c : e) {
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), CAP);
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent >= 0;
}

// One decimal number token. Integers are tried first (a leading sign allowed). Otherwise the
// token is read as a double the way std::from_chars reads decimal text, which is the classic
// strtod grammar without its locale, leading blanks or hexadecimal floats: an optional sign,
// digits with an optional point ("5." and ".5" both read), an optional exponent with digits, or
// the words inf, infinity and nan in any case. A leading "+" is accepted by hand, since
// from_chars refuses it. Results that round past the largest double are infinite and so null;
// results below the smallest one round to zero and stay floats. Tokens in the 1.#INF family are
// null as well.
bool read_decimal(std::string_view token, Value& out) {
  std::string_view unsigned_ok = token;
  if (token.size() >= 2 && token[0] == '+' && token[1] != '+' && token[1] != '-') {
    unsigned_ok.remove_prefix(1);
  }
  const char* first = unsigned_ok.data();
  const char* last = first + unsigned_ok.size();
  std::int64_t i = 0;
  if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
    out = Value(static_cast<long long>(i));
    return true;
  }
  double d = 0;
  auto r = std::from_chars(first, last, d, std::chars_format::general);
  if (r.ptr == last && r.ec == std::errc()) {
    out = std::isfinite(d) ? Value(d) : Value();
    return true;
  }
  if (r.ptr == last && r.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(unsigned_ok)) {
      out = Value();
    } else {
      out = Value(unsigned_ok.front() == '-' ? -0.0 : 0.0);
    }
    return true;
  }
  std::string lower(token);
  for (char& c : lower)
    c = static_cast<char>(c | (is_alpha(static_cast<unsigned char>(c)) ? 0x20 : 0));
  if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos ||
      lower.find("#ind") != std::string::npos) {
    out = Value();
    return true;
  }
  return false;
}

// What one thread of a read keeps from one table it reads to the next: its value arena, made the
// first time that thread reads a job (all of a read's arenas carve the same chunks), and its
// reading room. The chunks the arenas fill belong to the document afterwards; the reading room,
// which comes from them too, is kept for the whole read so that each job does not leave room of
// its own behind in the document's chunks.
struct ThreadPart {
  explicit ThreadPart(std::size_t chunk_bytes) : arena(chunk_bytes) {}
  // The other threads' parts take their slabs from the same chunks as the first.
  explicit ThreadPart(base::ValueArena::SameChunksAs first) : arena(first) {}
  base::ValueArena arena;
  std::vector<Field> fields;
  std::string scratch;
  std::vector<std::uint32_t> order;
};

// The parts of one read, one for each thread that reads a part of the text.
class ThreadArenas {
 public:
  explicit ThreadArenas(std::size_t chunk_bytes) : chunk_bytes_(chunk_bytes) {}

  ThreadPart& for_this_thread() {
    // Keyed by a number no other read shares: a later read may sit at this one's address.
    thread_local std::uint64_t owner = 0;
    thread_local ThreadPart* part = nullptr;
    if (owner != id_) {
      std::lock_guard lock(mutex_);
      part = parts_.empty()
                 ? &parts_.emplace_back(chunk_bytes_)
                 : &parts_.emplace_back(base::ValueArena::SameChunksAs{parts_.front().arena});
      owner = id_;
    }
    return *part;
  }

 private:
  static inline std::atomic<std::uint64_t> next_id_{1};

  const std::uint64_t id_ = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::size_t chunk_bytes_;
  std::mutex mutex_;
  std::deque<ThreadPart> parts_;  // a deque: making one never moves the others
};

class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Lets the reader hand the pages it has read back to the buffer's owner's system: released
  // pages read back as zeros, so only the buffer being read may be given.
  void release_as_read(base::FileBuffer& buffer, std::size_t step) {
    buffer_ = &buffer;
    release_step_ = static_cast<std::ptrdiff_t>(step);
    released_to_ = begin_;
    last_release_at_ = begin_;
    unit_ = static_cast<std::ptrdiff_t>(buffer.release_unit());
    const auto units = static_cast<std::size_t>((end_ - begin_) / unit_ + 1);
    unit_lines_ = std::make_unique<std::ptrdiff_t[]>(units);
    unit_given_ = std::make_unique<std::atomic<bool>[]>(units);
    if (pool_ != nullptr) unit_jobs_ = std::make_unique<std::atomic<int>[]>(units);
  }

  // Reads with `workers` more threads: the first finds the tables of at least `chunk_min` bytes,
  // and the runs of smaller neighbours that reach it, while this one reads; then all of them read
  // those of at most `chunk_max` bytes. Pages of `buffer`, when given, go back to the system as the
  // text is read.
  std::expected<SavedVariablesDocument, std::string> read_in_parallel(
      std::size_t chunk_min, std::size_t chunk_max, unsigned workers, base::FileBuffer* buffer,
      std::size_t release_step, ThreadArenas* arenas) {
    arenas_ = arenas;
    TableFinder finder(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), chunk_min,
                       chunk_max);
    JobPool pool(
        workers, [&finder] { finder.run(); }, [&](Job& job) { run_job(job); });
    finder_ = &finder;
    pool_ = &pool;
    if (buffer != nullptr) release_as_read(*buffer, release_step);
    auto document = read_document();
    finder.stop();
    return document;
  }

  std::expected<SavedVariablesDocument, std::string> read_document() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    Map document;
    for (;;) {
      skip();
      if (p_ == end_) break;
      if (!is_name_start(byte())) return error(p_, "unexpected character " + show_byte(byte()));
      maybe_release();
      std::string name(read_name());
      skip();
      if (p_ == end_ || *p_ != '=') return error(p_, "expected = after " + name);
      ++p_;
      Value value;
      if (!read_value(value)) return failure();
      document.append(std::move(name), std::move(value));
    }
    document.sort_by_key();
    return document;
  }

 private:
  unsigned char byte() const { return static_cast<unsigned char>(*p_); }

  // Called only where nothing behind the cursor is still referenced (the start of a field or an
  // assignment, or after a handed-out table was waited for). Gives back each whole release unit
  // (the buffer starts on one, so each goes back once and huge pages are never split) that every
  // reader has left behind: behind the cursor and the table finder, and in no table handed out
  // and not yet read without error. A table read slowly on another thread keeps only its own
  // units, not all the text after it; the thread that reads a table gives back the units it was
  // the last to need.
  void maybe_release(bool job_finished = false) {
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
    unit_lines_[u] = std::count(begin_ + from, begin_ + to, '\n');
    buffer_->release(from, to);
  }

  // Counts the handed-out table `span` in (or, once read without error, out of) the units that
  // hold its text, which are then kept.
  void count_job(Span span, int by) const {
    if (unit_jobs_ == nullptr) return;
    for (auto u = static_cast<std::ptrdiff_t>(span.open) / unit_;
         u <= static_cast<std::ptrdiff_t>(span.close) / unit_; ++u) {
      unit_jobs_[static_cast<std::size_t>(u)].fetch_add(by, std::memory_order_acq_rel);
      if (by < 0) give_back_unit(static_cast<std::size_t>(u));
    }
  }

  // Lines before `at`, counted in the text where it is still there and taken from the count made
  // when a unit was given back where not. The unit holding `at` is never given back before an
  // error at `at` is reported.
  std::ptrdiff_t lines_before(const char* at) const {
    if (buffer_ == nullptr) return std::count(begin_, at, '\n');
    const auto end = static_cast<std::size_t>(at - begin_);
    const auto unit = static_cast<std::size_t>(unit_);
    std::ptrdiff_t lines = 0;
    for (std::size_t from = 0; from < end; from += unit) {
      const std::size_t to = std::min(end, from + unit);
      const std::size_t u = from / unit;
      lines += unit_given_[u].load(std::memory_order_acquire) && to == from + unit
                   ? unit_lines_[u]
                   : std::count(begin_ + from, begin_ + to, '\n');
    }
    return lines;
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

  // The first error in the text, wherever it was met: every table handed out is waited for, and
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

  // Reads one handed-out run on the calling thread: the table it starts with, then the fields of
  // the same table up to the run's last brace.
  void run_job(Job& job) const {
    std::optional<base::ValueArena::Use> use;
    ThreadPart* part = arenas_ != nullptr ? &arenas_->for_this_thread() : nullptr;
    if (part != nullptr) use.emplace(part->arena);
    Reader sub(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)));
    if (part != nullptr) sub.swap_room(*part);
    sub.p_ = begin_ + job.span.open;
    sub.depth_ = job.depth;
    const char* const stop = begin_ + job.span.close + 1;
    Value value;
    bool ok = sub.read_table(value);
    std::int64_t counter = 1;
    while (ok && sub.p_ < stop) {
      sub.skip();
      if (sub.p_ < stop && (*sub.p_ == ',' || *sub.p_ == ';')) ++sub.p_;
      sub.skip();
      if (sub.p_ >= stop || *sub.p_ == '}') break;
      ok = sub.read_field(counter);
    }
    if (ok && sub.p_ != stop) {
      // Cannot happen for a run the finder found; kept so that a disagreement is an error rather
      // than a wrong document.
      ok = sub.fail(begin_ + job.span.close, "unexpected }");
    }
    job.ok = ok;
    if (ok) {
      // Its text is read: the units that hold it may go back. A table with an error keeps them,
      // so that the error's line can still be counted.
      count_job(job.span, -1);
      job.result = std::move(value);
      // Exactly as many as there are: the jobs of a table keep their fields until it closes, and
      // the reading room they needed goes with the sub-reader.
      job.fields.reserve(sub.fields_.size());
      std::move(sub.fields_.begin(), sub.fields_.end(), std::back_inserter(job.fields));
      job.positions = counter - 1;
    } else {
      job.error_at = static_cast<std::size_t>(sub.error_at_ - begin_);
      job.error_detail = std::move(sub.error_detail_);
    }
    if (part != nullptr) {
      sub.fields_.clear();
      sub.swap_room(*part);
    }
  }

  void swap_room(ThreadPart& part) {
    fields_.swap(part.fields);
    scratch_.swap(part.scratch);
    order_.swap(part.order);
  }

  // At a table that is a field's value: hands it, with the rest of its run, to the pool when it
  // opens one of the planned stretches, and moves past them.
  bool try_dispatch() {
    finder_->take_new(tables_);
    const auto found = tables_.find(static_cast<std::size_t>(p_ - begin_));
    if (found == tables_.end()) return false;
    const Span span{found->first, found->second};
    count_job(span, 1);
    pending_job_ = pool_->submit(span, depth_);
    p_ = begin_ + span.close + 1;
    return true;
  }

  // Puts the values of this table's handed-out fields in place, and the other fields of their
  // runs after them, where they stand in the text.
  bool resolve_jobs(std::size_t base) {
    bool runs = false;
    for (auto it = fields_.begin() + static_cast<std::ptrdiff_t>(base); it != fields_.end(); ++it) {
      if (it->job < 0) continue;
      Job& job = pool_->wait(it->job);
      if (!job.ok) return fail(begin_ + job.error_at, job.error_detail);
      it->value = std::move(job.result);
      runs = runs || !job.fields.empty();
      // The text read so far goes back as the jobs finish, not only when the table closes.
      maybe_release(true);
    }
    if (!runs) return true;
    spliced_.clear();
    std::move(fields_.begin() + static_cast<std::ptrdiff_t>(base), fields_.end(),
              std::back_inserter(spliced_));
    fields_.resize(base);
    // Unkeyed fields read here come after those of the runs before them.
    std::int64_t shift = 0;
    for (Field& field : spliced_) {
      if (field.positional) field.index += shift;
      const std::int32_t index = std::exchange(field.job, -1);
      fields_.push_back(std::move(field));
      if (index < 0) continue;
      const std::int64_t next_position = next_positions_[static_cast<std::size_t>(index)] + shift;
      Job& job = pool_->wait(index);
      for (Field& in_run : job.fields) {
        if (in_run.positional) in_run.index += next_position - 1;
        fields_.push_back(std::move(in_run));
      }
      shift += job.positions;
      std::vector<Field>().swap(job.fields);
    }
    spliced_.clear();
    return true;
  }

  std::unexpected<std::string> error(const char* at, std::string detail) {
    fail(at, std::move(detail));
    return failure();
  }

  std::ptrdiff_t long_bracket_level(const char* at) const { return long_bracket_at(at, end_); }
  const char* find_closer(const char* from, std::ptrdiff_t level) const {
    return long_closer(from, end_, level);
  }

  // White space and comments before the next token. Called before every token, so the common
  // case (a little white space, no comment) stays inline and works on a local cursor.
  [[gnu::always_inline]] void skip() {
    const char* p = p_;
    while (p < end_ && is_space(static_cast<unsigned char>(*p))) ++p;
    p_ = p;
    if (end_ - p >= 2 && p[0] == '-' && p[1] == '-') skip_comments();
  }

  [[gnu::noinline]] void skip_comments() {
    for (;;) {
      while (p_ < end_ && is_space(byte())) ++p_;
      if (end_ - p_ < 2 || p_[0] != '-' || p_[1] != '-') return;
      p_ += 2;
      if (const auto level = long_bracket_level(p_); level >= 0) {
        // An unclosed long comment runs to the end of the input without an error.
        const char* closer = find_closer(p_ + level + 2, level);
        p_ = closer ? closer + level + 2 : end_;
      } else {
        const void* nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
        p_ = nl ? static_cast<const char*>(nl) : end_;
      }
    }
  }

  std::string_view read_name() {
    const char* start = p_;
    while (p_ < end_ && is_name_char(byte())) ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  static std::string decode(std::string_view bytes) {
    if (base::is_valid_utf8(bytes)) return std::string(bytes);
    return base::decode_utf8_lossy(bytes);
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
      out = Value();
    } else if (word == "true") {
      out = Value(true);
    } else if (word == "false") {
      out = Value(false);
    } else {
      return fail(start, "unexpected word " + std::string(word));
    }
    return true;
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
    out = Value(decode({content, static_cast<std::size_t>(closer - content)}));
    p_ = closer + level + 2;
    return true;
  }

  bool read_quoted(Value& out) {
    std::string text;
    if (!read_quoted_text(text)) return false;
    out = Value(std::move(text));
    return true;
  }

  // A quoted string at the cursor, into `text`; table keys are read straight into their field.
  bool read_quoted_text(std::string& text) {
    const char quote = *p_++;
    const char* start = p_;
    const auto* close =
        static_cast<const char*>(std::memchr(p_, quote, static_cast<std::size_t>(end_ - p_)));
    const char* limit = close ? close : end_;
    const auto* backslash =
        static_cast<const char*>(std::memchr(p_, '\\', static_cast<std::size_t>(limit - p_)));
    if (close && !backslash) {
      // No escapes: the bytes are the string.
      text = decode({start, static_cast<std::size_t>(close - start)});
      p_ = close + 1;
      return true;
    }
    scratch_.clear();
    for (;;) {
      // Copy the plain run up to the next quote or backslash.
      const char* q = p_;
      while (q < end_ && *q != quote && *q != '\\') ++q;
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
          ++p_;
          while (p_ < end_ && is_space(byte())) ++p_;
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
    text = decode(scratch_);
    return true;
  }

  bool read_number(Value& out) {
    const char* start = p_;
    const char* s = p_;
    bool negative = false;
    if (*s == '+' || *s == '-') {
      negative = *s == '-';
      ++s;
    }
    if (end_ - s >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
      s += 2;
      const char* digits = s;
      std::uint64_t v = 0;
      bool too_big = false;
      constexpr std::uint64_t MAX = std::numeric_limits<std::int64_t>::max();
      for (int h; s < end_ && (h = hex_value(static_cast<unsigned char>(*s))) >= 0; ++s) {
        if (too_big) continue;
        if (v > (MAX - static_cast<std::uint64_t>(h)) / 16) {
          too_big = true;
        } else {
          v = v * 16 + static_cast<std::uint64_t>(h);
        }
      }
      p_ = s;
      // An empty or oversized literal is no number at all rather than an error.
      if (s == digits || too_big) {
        out = Value();
      } else {
        const auto i = static_cast<long long>(v);
        out = Value(negative ? -i : i);
      }
      return true;
    }
    while (s < end_) {
      const unsigned char c = static_cast<unsigned char>(*s);
      if (is_name_char(c) || c == '.' || c == '#' ||
          ((c == '+' || c == '-') && (s[-1] | 0x20) == 'e')) {
        ++s;
      } else {
        break;
      }
    }
    p_ = s;
    const std::string_view token(start, static_cast<std::size_t>(s - start));
    if (!read_decimal(token, out)) return fail(start, "bad number " + std::string(token));
    return true;
  }

  bool read_table(Value& out) {
    const char* open = p_;
    if (std::exchange(dispatch_ok_, false) && try_dispatch()) return true;
    if (++depth_ > MAX_TABLE_DEPTH) return fail(open, "tables nested too deeply");
    ++p_;
    const std::size_t base = fields_.size();
    std::int64_t counter = 1;
    for (;;) {
      skip();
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
    if (pool_ != nullptr && !resolve_jobs(base)) return false;
    finish_table(base, out);
    --depth_;
    return true;
  }

  // One field of a table at the cursor, its key and its value; it joins the open tables' fields
  // unless it is nil. `counter` is the place of the next unkeyed field.
  [[gnu::always_inline]] bool read_field(std::int64_t& counter) {
    Field field;
    bool keyed = false;
    if (*p_ == '[' && long_bracket_level(p_) < 0) {
      ++p_;
      skip();
      if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
        if (!read_quoted_text(field.key)) return false;
      } else {
        Value key;
        if (!read_value(key)) return false;
        set_key(field, std::move(key));
      }
      skip();
      if (p_ == end_ || *p_ != ']') return fail(p_, "expected ]");
      ++p_;
      skip();
      if (p_ == end_ || *p_ != '=') return fail(p_, "expected =");
      ++p_;
      keyed = true;
    } else if (is_name_start(byte())) {
      // A name is a key only when "=" (and not "==") follows after plain white space; the
      // cursor stays put otherwise and the name is read as a value.
      const char* q = p_;
      while (q < end_ && is_name_char(static_cast<unsigned char>(*q))) ++q;
      const std::string_view run(p_, static_cast<std::size_t>(q - p_));
      if (q < end_ && run != "nil" && run != "true" && run != "false") {
        const char* r = q;
        while (r < end_ && is_space(static_cast<unsigned char>(*r))) ++r;
        if (r < end_ && *r == '=' && !(r + 1 < end_ && r[1] == '=')) {
          field.key.assign(run);
          p_ = r + 1;
          keyed = true;
        }
      }
    }
    if (!keyed) {
      field.int_key = true;
      field.positional = true;
      field.index = counter++;
    }
    dispatch_ok_ = pool_ != nullptr;
    if (!read_value(field.value)) return false;
    dispatch_ok_ = false;
    if (pending_job_ >= 0) {
      field.job = std::exchange(pending_job_, -1);
      const auto job = static_cast<std::size_t>(field.job);
      if (next_positions_.size() <= job) next_positions_.resize(job + 1);
      next_positions_[job] = counter;
      fields_.push_back(std::move(field));
    } else if (!field.value.is_null()) {
      fields_.push_back(std::move(field));
    }
    return true;
  }

  static void set_key(Field& field, Value key) {
    switch (key.kind()) {
      case Value::Kind::String:
        field.key = std::move(key.as_string());
        break;
      case Value::Kind::Int:
        field.int_key = true;
        field.index = key.as_int();
        break;
      case Value::Kind::Double:
        field.key = base::format_json_number(key.as_double());
        break;
      case Value::Kind::Bool:
        field.key = key.as_bool() ? "true" : "false";
        break;
      default:
        field.key = "null";
        break;
    }
  }

  void finish_table(std::size_t base, Value& out) {
    const auto first = fields_.begin() + static_cast<std::ptrdiff_t>(base);
    const auto last = fields_.end();
    const auto n = static_cast<std::size_t>(last - first);
    const bool all_int = std::all_of(first, last, [](const Field& f) { return f.int_key; });
    if (n > 0 && all_int) {
      auto by_index = [](const Field& a, const Field& b) { return a.index < b.index; };
      if (!std::is_sorted(first, last, by_index)) std::stable_sort(first, last, by_index);
      bool sequence = true;
      for (std::size_t i = 0; i < n && sequence; ++i) {
        sequence = first[static_cast<std::ptrdiff_t>(i)].index == static_cast<std::int64_t>(i + 1);
      }
      if (sequence) {
        List list;
        list.reserve(n);
        for (auto it = first; it != last; ++it) list.push_back(std::move(it->value));
        fields_.erase(first, last);
        out = Value(std::move(list));
        return;
      }
    }
    // Keys as text, then the members in key order: sorting small indices and moving each field
    // once is much cheaper than sorting the members themselves. Among equal keys the later field
    // wins.
    for (auto it = first; it != last; ++it) {
      if (!it->int_key) continue;
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, it->index);
      it->key.assign(buf, r.ptr);
    }
    auto key_of = [&](std::uint32_t i) -> const std::string& {
      return first[static_cast<std::ptrdiff_t>(i)].key;
    };
    order_.resize(n);
    bool in_order = true;
    for (std::uint32_t i = 0; i < n; ++i) {
      order_[i] = i;
      if (i > 0 && !(key_of(i - 1) < key_of(i))) in_order = false;
    }
    if (!in_order) {
      std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = key_of(a).compare(key_of(b));
        return c < 0 || (c == 0 && a < b);
      });
    }
    Map map;
    map.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && key_of(order_[i + 1]) == key_of(order_[i])) continue;
      Field& field = first[static_cast<std::ptrdiff_t>(order_[i])];
      map.append(std::move(field.key), std::move(field.value));
    }
    fields_.erase(first, last);
    out = Value(std::move(map));
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  base::FileBuffer* buffer_ = nullptr;
  // Reading on several threads (the first reader only).
  TableFinder* finder_ = nullptr;
  std::unordered_map<std::size_t, std::size_t> tables_;  // found so far: opening -> closing brace
  JobPool* pool_ = nullptr;
  ThreadArenas* arenas_ = nullptr;
  bool dispatch_ok_ = false;
  std::int32_t pending_job_ = -1;
  std::ptrdiff_t release_step_ = 0;
  std::ptrdiff_t unit_ = 1;                       // what is given back at a time
  const char* released_to_ = nullptr;             // every unit before it is given back or kept
  const char* last_release_at_ = nullptr;         // the cursor at the last look
  std::unique_ptr<std::ptrdiff_t[]> unit_lines_;  // for each unit given back, its lines
  std::unique_ptr<std::atomic<bool>[]> unit_given_;
  std::atomic<std::size_t> released_limit_ = 0;  // every reader is past the text before it
  // For each unit, the tables handed out that hold text in it and are not yet read without error.
  std::unique_ptr<std::atomic<int>[]> unit_jobs_;
  std::string scratch_;
  std::vector<Field> fields_;   // fields of every open table, innermost last
  std::vector<Field> spliced_;  // scratch: a table's fields while its runs are put in place
  // For each job, by number: the place the first unkeyed field after its first table would take,
  // were the run's other fields not there.
  std::vector<std::int64_t> next_positions_;
  std::vector<std::uint32_t> order_;  // scratch: member order of the table being finished
  const char* error_at_ = nullptr;
  std::string error_detail_;
};

}  // namespace

namespace {

std::expected<SavedVariablesDocument, std::string> read(std::string_view bytes,
                                                        base::FileBuffer* buffer,
                                                        std::size_t release_step,
                                                        const ReadOptions& options) {
  Reader reader(bytes);
  const unsigned threads =
      options.threads != 0 ? options.threads : std::min(base::usable_processors(), 8u);
  const bool parallel = threads > 1 && bytes.size() >= options.parallel_from;
  // The tree's lists, maps and strings come from chunks sized from the file, one arena per reading
  // thread.
  std::optional<ThreadArenas> arenas;
  std::optional<base::ValueArena::Use> use;
  if (bytes.size() >= options.arena_from) {
    arenas.emplace(base::ValueArena::chunk_for(bytes.size(), parallel ? threads : 1));
    use.emplace(arenas->for_this_thread().arena);
  }
  if (parallel) {
    return reader.read_in_parallel(options.chunk_min, options.chunk_max, threads - 1, buffer,
                                   release_step, arenas ? &*arenas : nullptr);
  }
  if (buffer != nullptr) reader.release_as_read(*buffer, release_step);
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
