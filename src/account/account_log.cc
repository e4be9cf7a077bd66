#include "account/account_log.h"

#include <cstdio>

namespace quorvane::account {

void write_line(std::string_view line) {
  std::string whole = base::keep_one_line(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

void account_log(std::string_view context, std::string_view detail) {
  write_line("account " + std::string(context) + ": " + std::string(detail));
}

}  // namespace quorvane::account
