/*
 * Writes the text to stderr as one line: keep_one_line first, then a newline.
 */
#include "forever/diagnostic_line.h"

#include <cstdio>
#include <string>

#include "base/escape_controls.h"

namespace quorvane::forever {

void write_diagnostic(std::string_view line) {
  const std::string text = base::keep_one_line(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace quorvane::forever
