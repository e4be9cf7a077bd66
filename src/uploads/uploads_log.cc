/*
 * Sends uploads diagnostics through the account log writer and its control-character escaping.
 */
#include "uploads/uploads_log.h"

#include "account/account_log.h"

namespace quorvane::uploads {

void uploads_log(std::string_view line) {
  account::write_line(line);
}

std::string shown(std::string_view outside) {
  return account::escape_controls(outside);
}

}  // namespace quorvane::uploads
