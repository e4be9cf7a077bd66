#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/value.h"

// The checks behind the test-hooks build's extras (the test commands, the scripted folder dialog).
// Only the test-hooks executable links this file; the shipped program has none of it.
namespace quorvane::platform::test_hooks {

// The file name a window snapshot is written under, inside the artifact folder: the `name`
// argument when given, else LABEL.png. A given name must be a plain file name ending in ".png":
// no slash or backslash, no "..", no leading dot, no control character, at most 255 bytes.
std::expected<std::string, std::string> snapshot_file_name(const base::Value& args,
                                                           std::string_view label);

// What the folder dialog answers when a test scripts it (QUORVANE_TEST_FOLDER_ANSWER): an
// absolute path is chosen as given, "cancel" answers null; anything else is refused.
std::expected<base::Value, std::string> folder_answer(std::string_view setting);

}  // namespace quorvane::platform::test_hooks
