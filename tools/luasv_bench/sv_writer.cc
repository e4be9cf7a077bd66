/*
 * Builds add-on values as trees of literals, strings and tables, and writes them as SavedVariables
 * text. Sv::set and push keep a table's fields in the order they were assigned, and written_size
 * estimates the written text so the shape generators can grow values to a target size.
 * SvWriter::global stores the file's style and then calls value. value recurses through tables in
 * the order lua51_pairs_order gives, and sends string values and string keys to quoted. Everything
 * is appended to the caller's string.
 */
#include "sv_writer.h"

#include <charconv>

namespace quorvane::bench {

Sv& Sv::set(std::string key, Sv value) {
  fields.push_back(
      SvField{TableKey{.is_int = false, .i = 0, .s = std::move(key)}, std::move(value)});
  // The reference points into `fields`, so adding another field to this table can move it.
  return fields.back().value;
}

Sv& Sv::set(std::int64_t key, Sv value) {
  fields.push_back(SvField{TableKey{.is_int = true, .i = key, .s = {}}, std::move(value)});
  return fields.back().value;
}

Sv& Sv::push(Sv value) {
  // `pushed` starts at 0, so the first push lands at key 1; keys given through set do not advance
  // it.
  return set(++pushed, std::move(value));
}

std::size_t Sv::written_size(int depth) const {
  switch (kind) {
    case Kind::Literal:
      return text.size();
    case Kind::String: {
      std::size_t n = text.size() + 2;
      // Only these three escapes are counted, so `a"b` estimates 6 bytes, as in `"a\"b"`; `\r`,
      // `\t` and `\ddd` escapes come out longer than counted.
      for (const char c : text) n += (c == '"' || c == '\\' || c == '\n') ? 1 : 0;
      return n;
    }
    case Kind::Table:
      break;
  }
  std::size_t n = 3 + static_cast<std::size_t>(depth);  // "{\n" ... tabs "}"
  std::int64_t next = 1;
  for (const auto& field : fields) {
    n += static_cast<std::size_t>(depth) + 3;  // tabs, ",\n"
    if (field.key.is_int && field.key.i == next) {
      ++next;
      // A fixed guess, whatever the number of digits in the index.
      n += 8;  // " -- [n]"
    } else if (field.key.is_int) {
      n += 6 + std::to_string(field.key.i).size();
    } else {
      n += 7 + field.key.s.size();
    }
    n += field.value.written_size(depth + 1);
  }
  return n;
}

void SvWriter::global(std::string_view name, const Sv& v, const SvStyle& style) {
  // Stored before writing because quoted reads the escape flags from style_, not from an argument.
  style_ = style;
  out_ += name;
  out_ += " = ";
  value(v, 0);
  newline(style_);
}

void SvWriter::quoted(std::string_view bytes) {
  out_ += '"';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out_ += "\\\"";
        continue;
      case '\\':
        out_ += "\\\\";
        continue;
      case '\n':
        out_ += "\\n";
        continue;
      case '\r':
        out_ += "\\r";
        continue;
      case '\t':
        out_ += "\\t";
        continue;
      default:
        break;
    }
    // `\r` and `\t` were already handled above, so only the other control bytes get here; with
    // escape_pipes on, `|` becomes `\124`.
    if (c < 32 || c == 127 || (c == '|' && style_.escape_pipes) ||
        (c >= 128 && style_.escape_high)) {
      // Three digits always, so that a digit after the escape never joins it.
      const char digits[] = {'\\', static_cast<char>('0' + c / 100),
                             static_cast<char>('0' + c / 10 % 10), static_cast<char>('0' + c % 10)};
      out_.append(digits, sizeof digits);
    } else {
      out_ += ch;
    }
  }
  out_ += '"';
}

void SvWriter::value(const Sv& v, int depth) {
  switch (v.kind) {
    case Sv::Kind::Literal:
      out_ += v.text;
      return;
    case Sv::Kind::String:
      quoted(v.text);
      return;
    case Sv::Kind::Table:
      break;
  }
  out_ += '{';
  newline(style_);
  std::vector<TableKey> keys;
  keys.reserve(v.fields.size());
  for (const auto& field : v.fields) keys.push_back(field.key);
  const auto order = lua51_pairs_order(keys);
  std::int64_t next = 1;
  for (const auto at : order) {
    const SvField& field = v.fields[at];
    out_.append(static_cast<std::size_t>(depth) + 1, '\t');
    // A key is written bare only when it equals the next expected index in the written order: keys
    // 1, 2, 4 give two bare values and then `[4] = `.
    if (field.key.is_int && field.key.i == next) {
      // The run of 1, 2, 3... is written bare, its index in a comment.
      value(field.value, depth + 1);
      out_ += ", -- [";
      char buf[24];
      out_.append(buf, std::to_chars(buf, buf + sizeof buf, next).ptr);
      out_ += ']';
      ++next;
    } else {
      out_ += '[';
      if (field.key.is_int) {
        char buf[24];
        out_.append(buf, std::to_chars(buf, buf + sizeof buf, field.key.i).ptr);
      } else {
        quoted(field.key.s);
      }
      out_ += "] = ";
      value(field.value, depth + 1);
      out_ += ',';
    }
    newline(style_);
  }
  out_.append(static_cast<std::size_t>(depth), '\t');
  out_ += '}';
}

}  // namespace quorvane::bench
