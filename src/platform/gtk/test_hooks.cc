/*
 * Validates the inputs of two test commands: the file name a window snapshot is written under, and
 * the answer a scripted folder dialog gives.
 */
#include "platform/gtk/test_hooks.h"

namespace quorvane::platform::test_hooks {

namespace {

constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

bool plain_png_name(std::string_view name) {
  // Over 255 bytes, no ".png" ending or a leading dot fails at once; the dot rule also refuses
  // ".png" alone.
  if (name.size() > MAX_FILE_NAME_BYTES || !name.ends_with(".png") || name.starts_with('.')) {
    return false;
  }
  // ".." anywhere is refused, so "a..png" fails as well as "../x.png".
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> snapshot_file_name(const base::Value& args,
                                                           std::string_view label) {
  const base::Value* name = args.is_map() ? args.get("name") : nullptr;
  // Args that are not a map, lack name or hold null all give LABEL.png.
  if (name == nullptr || name->is_null()) return std::string(label) + ".png";
  if (!name->is_string() || !plain_png_name(name->as_string())) {
    return std::unexpected("a snapshot name is a plain file name ending in .png");
  }
  return std::string(name->as_string());
}

std::expected<base::Value, std::string> folder_answer(std::string_view setting) {
  if (setting == "cancel") return base::Value();
  // Only the exact, case-sensitive "cancel" gives null; a path must start with '/' and contain no
  // NUL.
  if (setting.starts_with('/') && setting.find('\0') == std::string_view::npos) {
    return base::Value(std::string(setting));
  }
  return std::unexpected("QUORVANE_TEST_FOLDER_ANSWER is an absolute path or \"cancel\"");
}

}  // namespace quorvane::platform::test_hooks
