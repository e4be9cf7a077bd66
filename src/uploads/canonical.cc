#include "uploads/canonical.h"

#include "base/crypto.h"
#include "base/json.h"

namespace quorvane::uploads {

void write_canonical_json(const base::Value& value, std::string& out) {
  // Pieces keep the writer's own buffer small while `out` grows once.
  base::write_json_canonical(value, std::size_t{1} << 16,
                             [&out](std::string_view piece) { out.append(piece); });
}

std::string part_digest(std::string_view canonical_text) {
  return base::sha256_hex(canonical_text);
}

}  // namespace quorvane::uploads
