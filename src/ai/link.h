#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

namespace quorvane::ai {

inline constexpr std::string_view LINK_FILE_NAME = "zelvik-link.json";

// The maker site's own address, used unless ZELVIK_SITE_URL names an acceptable one.
inline constexpr std::string_view BUILT_IN_SITE_URL = "https://zelvik.app";

// The ChatGPT connection: the maker site's bearer token and the account facts that came with it.
struct Link {
  std::string token{};
  std::optional<std::string> email{};
  std::optional<std::string> name{};
  bool sharing = false;
  std::uint64_t saved_at = 0;  // Unix seconds

  friend bool operator==(const Link&, const Link&) = default;
};

// What the assistant status shows of the link; a missing or unreadable file is "not connected".
struct LinkState {
  bool connected = false;
  std::optional<std::string> email{};
  std::optional<std::string> name{};
  bool sharing = false;

  friend bool operator==(const LinkState&, const LinkState&) = default;
};

// The maker site's report of the ChatGPT account, in its answers to a sign-in and a status call.
struct SiteStatus {
  std::optional<std::string> email{};
  std::optional<std::string> name{};
  bool sharing = false;

  friend bool operator==(const SiteStatus&, const SiteStatus&) = default;
};

// Other members are ignored; `email` and `name` may be missing or null; a missing or non-boolean
// `sharing`, or a text member of another kind, makes it unreadable.
std::optional<SiteStatus> read_site_status(const base::Value& value);

// None when the file is missing or does not read as a whole link (unknown keys are ignored; a
// missing required key, a wrong type, a repeated key or a token that is not visible ASCII rejects
// the file). Writes no message.
std::optional<Link> load_link(const std::filesystem::path& chatgpt_dir);

// Pretty JSON, atomically, readable by the owner only (it holds a token). On failure writes
// "link: <reason>" to standard error and fails with "Couldn't save your ChatGPT connection.".
std::expected<void, std::string> save_link(const std::filesystem::path& chatgpt_dir,
                                           const Link& link);

// Every failure, a missing file included, is ignored. Nothing is deleted when the folder is a
// symbolic link, and a link file that is a link goes as the link.
void remove_link(const std::filesystem::path& chatgpt_dir);

LinkState load_link_state(const std::filesystem::path& chatgpt_dir);

// The maker site's base address without a trailing "/". Worked out from ZELVIK_SITE_URL once per
// process, at first use, so a change of the variable later has no effect.
std::string chatgpt_site_url();

// The rule behind chatgpt_site_url for a given value of the variable (none when it is unset).
std::string chatgpt_site_url_from(std::optional<std::string_view> env);

}  // namespace quorvane::ai
