#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Who a schedule belongs to. One number per pair of game folder text and site account: it names
// the pair's file and places the pair's runs inside the period, so the service's players spread
// over the day and a player's runs stay where they were.
namespace quorvane::collector_schedule {

// The first 8 bytes, big-endian, of SHA-256 over the game folder text, one NUL and the account key.
std::uint64_t schedule_hash(std::string_view game_folder, std::string_view account_key);

// "collector-schedule-" + the hash as 16 lower-case hexadecimal digits + ".json".
std::string schedule_file_name(std::uint64_t hash);

// The schedule file of `hash` in the data folder's archive folder.
std::filesystem::path schedule_path(const std::filesystem::path& archive, std::uint64_t hash);

}  // namespace quorvane::collector_schedule
