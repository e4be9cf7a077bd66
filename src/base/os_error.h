#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvane::base {

// "<description> (os error N)": the form every failure of the operating system takes in the
// program's error texts.
std::string os_error(int code);

// Writes all of `bytes` to `fd`, again after an interrupted or short write; the error is
// `os_error`'s text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace quorvane::base
