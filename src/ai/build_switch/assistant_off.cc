/*
 * Reports the assistant as switched off in builds that link this definition.
 */
#include "ai/switch.h"

namespace quorvane::ai {

bool assistant_enabled() {
  return false;
}

}  // namespace quorvane::ai
