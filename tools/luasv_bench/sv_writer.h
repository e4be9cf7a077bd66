#pragma once

// Values as an add-on holds them, and the text the game writes for them at logout: one
// `Name = value` line per global, tables opened with `{` and their fields one a line, indented
// with tabs, `["key"] = value,` and `[123] = value,`, the run of fields keyed 1, 2, 3... written
// as bare values followed by `-- [n]`, fields in the table's `pairs` order (see table_order.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table_order.h"

namespace quorvane::bench {

struct SvField;

struct Sv {
  enum class Kind : std::uint8_t { Literal, String, Table };

  Kind kind = Kind::Table;
  std::string text;             // a literal as written (number, true, false), or a string's bytes
  std::vector<SvField> fields;  // a table's fields in the order the add-on assigned them
  std::int64_t pushed = 0;      // a table's last index given by push

  static Sv table() { return Sv{}; }
  static Sv literal(std::string text) { return Sv{Kind::Literal, std::move(text), {}, 0}; }
  static Sv string(std::string bytes) { return Sv{Kind::String, std::move(bytes), {}, 0}; }
  static Sv integer(std::int64_t i) { return literal(std::to_string(i)); }
  static Sv boolean(bool b) { return literal(b ? "true" : "false"); }

  // Assigns a field (a new key: the caller does not repeat keys) and answers the stored value.
  Sv& set(std::string key, Sv value);
  Sv& set(std::int64_t key, Sv value);
  // Appends at the next index, as table.insert does.
  Sv& push(Sv value);

  // The number of bytes the value takes when written at `depth` with LF line ends, roughly (keys
  // and values exact, the `-- [n]` comments estimated): the shapes grow to a size with it.
  std::size_t written_size(int depth) const;
};

struct SvField {
  TableKey key;
  Sv value;
};

// How one file's text is written: its line ends and which bytes of strings are escaped.
struct SvStyle {
  bool crlf = false;
  bool escape_pipes = false;  // `|` written as `\124`
  bool escape_high = false;   // bytes from 128 on written as `\ddd`
};

class SvWriter {
 public:
  explicit SvWriter(std::string& out) : out_(out) {}

  void global(std::string_view name, const Sv& value, const SvStyle& style);
  // The file's first line, empty as the game writes it.
  void start_file(const SvStyle& style) { newline(style); }

 private:
  void value(const Sv& v, int depth);
  void quoted(std::string_view bytes);
  void newline(const SvStyle& style) { out_ += style.crlf ? "\r\n" : "\n"; }

  std::string& out_;
  SvStyle style_;
};

}  // namespace quorvane::bench
