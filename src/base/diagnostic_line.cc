/*
 * Escapes control characters left in a line, adds the line break and writes the whole line with
 * one fwrite, then flushes so it shows at once.
 */
#include "base/diagnostic_line.h"

#include <cstdio>
#include <string>

#include "base/escape_controls.h"

namespace quorvane::base {

void write_diagnostic_line(std::string_view line) {
  std::string text = keep_one_line(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quorvane::base
