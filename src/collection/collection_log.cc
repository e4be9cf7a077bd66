#include "collection/collection_log.h"

#include <cstdio>

#include "account/account_log.h"

namespace quorvane::collection {

void collection_log(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

std::string shown(std::string_view outside) {
  return account::escape_controls(outside);
}

}  // namespace quorvane::collection
