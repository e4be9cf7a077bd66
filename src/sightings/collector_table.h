#pragma once

#include <string_view>

// Details of the collector and search add-ons' sightings tables shared by the reader's files.
namespace quorvane::sightings {

// An add-on install id: 16 to 64 characters, each a digit or a lower-case letter from a to f.
bool is_install_id(std::string_view id);

}  // namespace quorvane::sightings
