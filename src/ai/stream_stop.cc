/*
 * Sets the flag under the delivery lock, then fires the signal.
 */
#include "ai/stream_stop.h"

namespace quorvane::ai {

void StreamStop::stop() {
  {
    std::lock_guard lock(mutex_);
    flag_.store(true);
  }
  signal_.fire();
}

}  // namespace quorvane::ai
