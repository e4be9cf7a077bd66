#include "ai/switch.h"

namespace quorvane::ai {

// Only the test harness `quorvane-harness-ai` links this.
bool assistant_enabled() {
  return true;
}

}  // namespace quorvane::ai
