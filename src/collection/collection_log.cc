/*
 * Routes trophy-upload diagnostics and escaping of outside text through the account module's log
 * helpers.
 */
#include "collection/collection_log.h"

#include "account/account_log.h"

namespace quorvane::collection {

void collection_log(std::string_view line) {
  account::write_line(line);
}

std::string shown(std::string_view outside) {
  return account::escape_controls(outside);
}

}  // namespace quorvane::collection
