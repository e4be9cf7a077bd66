#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::ai {

// The largest unfinished event a stream may hold; a provider that sends more without a blank line
// is treated as a broken stream.
inline constexpr std::size_t MAX_UNFINISHED_EVENT_BYTES = std::size_t{16} << 20;

// Cuts a server-sent-event byte stream into events. It works on bytes, so a chunk may end anywhere
// (inside a UTF-8 sequence, between the two line feeds of a separator): where the chunks are cut
// changes nothing. Carriage returns are dropped as bytes arrive, so "\r\n\r\n" separates events
// too. Each byte is scanned once, and only the unfinished tail is kept between chunks.
class SseSplitter {
 public:
  // Appends a chunk and hands each event it completes to `on_event`, its closing "\n\n"
  // included, in order. False (nothing more is handed on) when the unfinished tail would exceed
  // MAX_UNFINISHED_EVENT_BYTES.
  bool append(std::string_view chunk, const std::function<void(std::string_view)>& on_event);

  // What is left after the last separator: the stream's last event when it ends without one.
  std::string_view rest() const { return std::string_view(buffer_).substr(start_); }

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // where the unfinished event begins in buffer_
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for a separator
};

}  // namespace quorvane::ai
