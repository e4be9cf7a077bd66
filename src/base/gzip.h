#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::base {

// One gzip member with a fixed header (no name, modification time 0, extra flags 0, operating
// system 255 "unknown"), deflated at level 6. The fixed header makes equal input give equal
// bytes on every machine, which stored digests of archives rely on.
std::expected<std::string, std::string> gzip_bytes(std::string_view data);

// Decompresses gzip data (one member or several in a row). Output beyond max_output bytes, corrupt
// data, a wrong checksum or length, truncated input and bytes after the last member are errors.
std::expected<std::string, std::string> gunzip_bytes(std::string_view gz, std::size_t max_output);

}  // namespace quorvane::base
