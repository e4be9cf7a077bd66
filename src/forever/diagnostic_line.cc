#include "forever/diagnostic_line.h"

#include <cstdio>
#include <string>

#include "account/account_log.h"

namespace quorvane::forever {

void write_diagnostic(std::string_view line) {
  const std::string text = account::escape_controls(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace quorvane::forever
