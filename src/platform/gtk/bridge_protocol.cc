/*
 * Builds and recognises the app's addresses, reads a page's bridge call from JSON text into a
 * command name and an argument object, writes replies as JSON text, and checks page paths before
 * they are joined to a folder.
 */
#include "platform/gtk/bridge_protocol.h"

#include "base/json.h"

namespace quorvane::platform {

std::string app_page_uri(std::string_view page) {
  std::string uri;
  uri.append(APP_SCHEME).append("://").append(APP_HOST).append("/").append(page);
  return uri;
}

bool is_app_uri(std::string_view uri) {
  std::string prefix;
  prefix.append(APP_SCHEME).append("://").append(APP_HOST);
  if (!uri.starts_with(prefix)) return false;
  auto rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text) {
  auto parsed = base::parse_json(text, {.keep_duplicate_keys = true});
  if (!parsed) return std::unexpected("bad request: " + parsed.error());
  if (!parsed->is_map()) return std::unexpected("bad request: expected an object");
  // The parser keeps repeated keys, so a lookup alone would quietly pick one of two "cmd" entries.
  // Counting first makes a repeated cmd or args an error; repeats of other keys are allowed.
  int cmd_count = 0, args_count = 0;
  for (const auto& [key, value] : parsed->as_map()) {
    if (key == "cmd") ++cmd_count;
    if (key == "args") ++args_count;
  }
  if (cmd_count > 1) return std::unexpected("bad request: duplicate field `cmd`");
  if (args_count > 1) return std::unexpected("bad request: duplicate field `args`");
  const auto* cmd = parsed->get_string("cmd");
  if (cmd == nullptr) return std::unexpected("bad request: missing cmd");
  BridgeRequest request;
  request.cmd = *cmd;
  // A missing or null args becomes an empty object, so every request carries a map; any other
  // non-object is refused.
  if (auto* args = parsed->get("args"); args != nullptr && !args->is_null()) {
    if (!args->is_map()) return std::unexpected("bad request: args must be an object");
    request.args = std::move(*args);
  } else {
    request.args = base::Value(base::Map{});
  }
  return request;
}

std::string bridge_reply(bool ok, const base::Value& value) {
  // Written around the answer rather than by copying it into a wrapper object: answers such as
  // the character list run to megabytes.
  std::string text = ok ? R"({"ok":)" : R"({"error":)";
  base::append_json(text, value);
  text += '}';
  return text;
}

bool is_safe_page_path(std::string_view path) {
  if (!path.starts_with('/') || path.size() < 2) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  auto rest = path.substr(1);
  // Walks the segments after the leading slash; each must be non-empty and neither "." nor "..".
  // "/a/" fails on the empty last segment, and "//x" on the empty first one.
  while (true) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace quorvane::platform
