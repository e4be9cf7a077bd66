/*
 * Reads, writes and removes the JSON file that keeps the maker site's token and account facts, and
 * works out the maker site's base address. load_link reads the file's bytes, and parse_link checks
 * every required member before it builds a Link. save_link writes the same five keys back
 * atomically, so whatever it saves reads back equal. read_site_status shares the optional-text
 * rule with the file reader, and chatgpt_site_url fixes the address once per process from the
 * environment.
 */
#include "ai/link.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>

#include "ai/credential_text.h"
#include "ai/file_bytes.h"
#include "base/files.h"
#include "base/json.h"
#include "base/open_dir.h"
#include "base/utf8.h"
#include "base/value.h"
#include "net/url.h"

namespace quorvane::ai {
namespace {

// An optional text member: absent or null is none; any other kind rejects the file.
bool read_optional_text(const base::Map& map, std::string_view key,
                        std::optional<std::string>& out) {
  // Leaves out untouched when the member is absent or null, so the caller's default of none stays.
  const base::Value* value = map.find(key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->as_string();
  return true;
}

// Required members are checked before any optional one is read, and any failure returns none, so a
// partly valid file never yields a partial Link.
std::optional<Link> parse_link(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_map()) return std::nullopt;
  // The strict reader already refuses a key given twice.
  const base::Map& map = parsed->as_map();

  const base::Value* token = map.find("token");
  const base::Value* sharing = map.find("sharing");
  const base::Value* saved_at = map.find("saved_at");
  // A token that could not be sent as it is makes no link.
  if (token == nullptr || !token->is_string() || !is_credential_text(token->as_string())) {
    return std::nullopt;
  }
  if (sharing == nullptr || !sharing->is_bool()) return std::nullopt;
  // Only a non-negative integer passes: -1 is refused here, and 1.0 fails is_int. This keeps the
  // cast to an unsigned value below lossless.
  if (saved_at == nullptr || !saved_at->is_int() || saved_at->as_int() < 0) return std::nullopt;

  Link link;
  link.token = token->as_string();
  if (!read_optional_text(map, "email", link.email)) return std::nullopt;
  if (!read_optional_text(map, "name", link.name)) return std::nullopt;
  link.sharing = sharing->as_bool();
  link.saved_at = static_cast<std::uint64_t>(saved_at->as_int());
  return link;
}

// An absent value becomes a JSON null, which read_optional_text reads back as none.
base::Value optional_text(const std::optional<std::string>& text) {
  return text ? base::Value(*text) : base::Value();
}

}  // namespace

std::optional<SiteStatus> read_site_status(const base::Value& value) {
  if (!value.is_map()) return std::nullopt;
  const base::Map& map = value.as_map();
  const base::Value* sharing = map.find("sharing");
  if (sharing == nullptr || !sharing->is_bool()) return std::nullopt;
  SiteStatus status;
  if (!read_optional_text(map, "email", status.email)) return std::nullopt;
  if (!read_optional_text(map, "name", status.name)) return std::nullopt;
  status.sharing = sharing->as_bool();
  return status;
}

std::optional<Link> load_link(const std::filesystem::path& chatgpt_dir) {
  FileBytes file = read_file_bytes(chatgpt_dir / LINK_FILE_NAME);
  // Any state other than Read gives none without parsing, and that includes a missing file or
  // folder.
  if (file.state != FileState::Read) return std::nullopt;
  return parse_link(file.bytes);
}

std::expected<void, std::string> save_link(const std::filesystem::path& chatgpt_dir,
                                           const Link& link) {
  constexpr auto MAX_SAVED_AT =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  base::Map map;
  map.append("token", link.token);
  map.append("email", optional_text(link.email));
  map.append("name", optional_text(link.name));
  map.append("sharing", link.sharing);
  // A saved_at above the largest int64 is written as that maximum, so the signed cast cannot wrap
  // to a negative number that parse_link would then refuse.
  map.append("saved_at", static_cast<long long>(std::min(link.saved_at, MAX_SAVED_AT)));

  // Mode 0600 leaves the token file readable and writable by its owner only.
  auto written = base::write_file_atomic(chatgpt_dir / LINK_FILE_NAME,
                                         base::to_json_pretty(base::Value(std::move(map))),
                                         base::WriteOptions{.mode = 0600});
  // The detailed reason goes only to standard error, and the caller gets a fixed message.
  if (!written) {
    std::cerr << "link: " << written.error() << '\n';
    return std::unexpected(std::string("Couldn't save your ChatGPT connection."));
  }
  return {};
}

// The result is discarded, so a missing file or any other failure leaves the caller undisturbed.
void remove_link(const std::filesystem::path& chatgpt_dir) {
  (void)base::remove_file(chatgpt_dir / LINK_FILE_NAME);
}

LinkState load_link_state(const std::filesystem::path& chatgpt_dir) {
  std::optional<Link> link = load_link(chatgpt_dir);
  // When there is no readable link, the result is the default state: connected is false and there
  // are no account facts.
  if (!link) return LinkState{};
  return LinkState{.connected = true,
                   .email = std::move(link->email),
                   .name = std::move(link->name),
                   .sharing = link->sharing};
}

std::string chatgpt_site_url_from(std::optional<std::string_view> env) {
  // An unset value or one that is not valid UTF-8 falls back to the built-in address before any
  // URL check runs.
  if (!env || !base::is_valid_utf8(*env)) return std::string(BUILT_IN_SITE_URL);
  // The override decides where the ChatGPT token is sent, so it gets the same check as every
  // other address override: https, or plain http only to this machine with an explicit port.
  auto checked = net::check_override_url(*env);
  if (!checked) return std::string(BUILT_IN_SITE_URL);
  std::string url = std::move(*checked);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string chatgpt_site_url() {
  static std::once_flag once;
  static std::string url;
  // call_once makes concurrent first callers wait for a single lookup, and every call returns a
  // copy of the stored string.
  std::call_once(once, [] {
    const char* env = std::getenv("ZELVIK_SITE_URL");
    url = chatgpt_site_url_from(env ? std::optional<std::string_view>(env) : std::nullopt);
  });
  return url;
}

}  // namespace quorvane::ai
