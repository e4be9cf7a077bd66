#pragma once

#include <string>
#include <string_view>

namespace quorvane::addons {

// An archive entry's name from its stored bytes: the bytes themselves when they are valid UTF-8,
// otherwise read as code page 437 (bytes below 0x80 as ASCII, NUL included, so a stored NUL
// stays visible to the path checks). Pure and thread-safe.
std::string decode_entry_name(std::string_view stored);

}  // namespace quorvane::addons
