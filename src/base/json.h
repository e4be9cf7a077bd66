#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/value.h"

namespace quorvane::base {

struct JsonReadOptions {
  std::size_t max_depth = 128;
  // Records read from JSON fail on a key given twice; the few lenient readings (plain JSON values
  // whose objects keep "the later value wins") set this. The member keeps the place of its first
  // occurrence and takes the last value.
  bool duplicate_keys_last_wins = false;
  // Keeps every member as written, repeats included, so that a later reader can name a repeated
  // key in its own error (the command bridge reads arguments this way: a patch with a key given
  // twice is refused by the patch reader, not by the line it came in). Takes precedence.
  bool keep_duplicate_keys = false;
};

// Strict reader: exactly one JSON value, white space around it allowed, nothing else after it.
// Objects keep their members in document order; a number written without '.', 'e' or 'E' from
// -2^63 to 2^64 - 1 is an exact integer (unsigned only above the int64 range), every other number
// a double. Errors are one short
// lower-case line, such as "duplicate field `shareSightings`", "trailing characters after the JSON
// value", "expected value at line 1 column 5" or "nesting deeper than 128 levels".
std::expected<Value, std::string> parse_json(std::string_view text, const JsonReadOptions& = {});

// The parts of a JSON text in document order, for a reader that checks a large document while
// keeping only what it needs of it. Each call answers false to stop the reading; `error` then says
// why.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool begin_list() = 0;
  virtual bool begin_map() = 0;
  // The key of the next member of the innermost open object.
  virtual bool key(std::string_view key) = 0;
  virtual bool scalar(Value value) = 0;
  // Ends the innermost open list or object.
  virtual bool end() = 0;
  virtual std::string error() const = 0;
};

// Reads `text` by the rules of `parse_json` (the same grammar and numbers, the depth bound, keys
// given twice refused unless `keep_duplicate_keys`; `duplicate_keys_last_wins` does not apply)
// and hands its parts to `events` instead of building a value. Besides the text it holds only the
// keys of the objects open at a time. The error is `parse_json`'s line, or the reader's own.
std::expected<void, std::string> read_json_events(std::string_view text, JsonEvents& events,
                                                  const JsonReadOptions& options = {});

// Compact: no white space; object members in their stored order.
std::string to_json(const Value& v);
// Two-space indent, "key": value, one member or element per line, [] and {} for empty
// containers, no final newline.
std::string to_json_pretty(const Value& v);
// Compact, with every object's members in ascending key byte order (the last of equal keys wins).
// Digests are taken over this text, so it must never change for the same value.
std::string to_json_canonical(const Value& v);
// The canonical text handed to `sink` in order, in pieces of about `piece_size` bytes (a piece
// ends after the value that reaches the size; the last may be shorter), so that a large document
// can be compressed or written while its text is produced, never held whole.
void write_json_canonical(const Value& v, std::size_t piece_size,
                          const std::function<void(std::string_view)>& sink);
// Compact, appended to `out`.
void append_json(std::string& out, const Value& v);

// The float layout: the shortest digits that read back as the same double, in decimal notation
// when the decimal point falls within (-5, 16] digits of their start ("1500.0", "0.0001"),
// otherwise in scientific notation with a bare `e` ("1e16", "1.5e-9"). Always shows a '.' or an
// 'e'. Non-finite values are written as "null".
std::string format_json_number(double d);
// `s` quoted and escaped: `"` and `\`, the short escapes \b \t \n \f \r, other control characters
// as \u00XX; every other byte as it is.
void append_json_string(std::string& out, std::string_view s);

}  // namespace quorvane::base
