#pragma once

#include <string>
#include <string_view>

namespace quorvane::sheet {

// Saved text with the game's markup made readable: a coloured link becomes
// "[display text] (type number)", such as "[Ashen Blade] (item 12345)", and the remaining colour
// starts and ends are removed. Text without a '|' is returned unchanged.
std::string clean_game_text(std::string_view text);

}  // namespace quorvane::sheet
