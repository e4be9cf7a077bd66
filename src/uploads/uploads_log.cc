#include "uploads/uploads_log.h"

#include <cstdio>

#include "account/account_log.h"

namespace quorvane::uploads {

void uploads_log(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

std::string shown(std::string_view outside) {
  return account::escape_controls(outside);
}

}  // namespace quorvane::uploads
