#pragma once

#include <array>
#include <string_view>
#include <utility>

// Shared by the library and the asset generator, so the type stored with an embedded file and the
// type derived for any other path always agree.
namespace quorvane::config {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> CONTENT_TYPES{{
    {".css", "text/css"},
    {".gif", "image/gif"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

inline constexpr std::string_view DEFAULT_CONTENT_TYPE = "application/octet-stream";

// The extension is what follows the last "." of the last path segment, compared case-sensitively
// (the page build writes lower-case extensions).
constexpr std::string_view content_type_for_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return DEFAULT_CONTENT_TYPE;
  const auto extension = name.substr(dot);
  for (const auto& [known, type] : CONTENT_TYPES) {
    if (known == extension) return type;
  }
  return DEFAULT_CONTENT_TYPE;
}

// Scripts are the files whose hashes the page policy lists.
constexpr bool is_script_path(std::string_view path) {
  return content_type_for_extension(path) == "text/javascript";
}

}  // namespace quorvane::config
