#include "ai/sse_splitter.h"

#include <cstring>

namespace quorvane::ai {

bool SseSplitter::append(std::string_view chunk,
                         const std::function<void(std::string_view)>& on_event) {
  // Copy the runs between carriage returns.
  while (!chunk.empty()) {
    const void* cr = std::memchr(chunk.data(), '\r', chunk.size());
    const std::size_t run =
        cr == nullptr ? chunk.size() : static_cast<const char*>(cr) - chunk.data();
    buffer_.append(chunk.data(), run);
    chunk.remove_prefix(cr == nullptr ? run : run + 1);
  }
  // A separator may straddle the old end: its first line feed is the last byte already scanned.
  std::size_t from = scanned_ > start_ ? scanned_ - 1 : start_;
  const char* data = buffer_.data();
  while (from + 1 < buffer_.size()) {
    const void* lf = std::memchr(data + from, '\n', buffer_.size() - from - 1);
    if (lf == nullptr) break;
    const std::size_t at = static_cast<const char*>(lf) - data;
    if (data[at + 1] != '\n') {
      from = at + 1;
      continue;
    }
    on_event(std::string_view(data + start_, at + 2 - start_));
    start_ = at + 2;
    from = start_;
  }
  scanned_ = buffer_.size();
  // Drop what was handed on. The tail left is shorter than this chunk unless it is one unfinished
  // event, and then nothing moves (start_ is 0), so the copying stays linear.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  return buffer_.size() <= MAX_UNFINISHED_EVENT_BYTES;
}

}  // namespace quorvane::ai
