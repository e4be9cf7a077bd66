/*
 * Builds "account <context>: <detail>" and hands the whole line to base's diagnostic writer in one
 * call.
 */
#include "account/account_log.h"

#include "base/diagnostic_line.h"

namespace quorvane::account {

void write_line(std::string_view line) {
  base::write_diagnostic_line(line);
}

void account_log(std::string_view context, std::string_view detail) {
  write_line("account " + std::string(context) + ": " + std::string(detail));
}

}  // namespace quorvane::account
