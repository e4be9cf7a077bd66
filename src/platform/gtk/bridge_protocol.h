#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/value.h"

// What crosses the page bridge, apart from any GTK or WebKit type, so it can be checked alone.
namespace quorvane::platform {

// The app's own origin: pages load from "quorvane://localhost/index.html".
inline constexpr std::string_view APP_SCHEME = "quorvane";
inline constexpr std::string_view APP_HOST = "localhost";
// The script message handler the pages post to (window.webkit.messageHandlers.quorvane).
inline constexpr std::string_view BRIDGE_HANDLER = "quorvane";

// "quorvane://localhost/" + page.
std::string app_page_uri(std::string_view page);

// True only for an address of the app's own origin: scheme "quorvane", host exactly "localhost",
// no user info and no port. A prefix test would let "quorvane://localhost.evil/" or
// "quorvane://localhost@evil/" through, so the authority is matched whole.
bool is_app_uri(std::string_view uri);

// One call from a page: {"cmd":NAME,"args":{...}}. Arguments keep repeated keys, so the
// command's own reader can name them in its error.
struct BridgeRequest {
  std::string cmd;
  base::Value args;
};
std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text);

// The JSON text the page parses: {"ok":VALUE} or {"error":VALUE}.
std::string bridge_reply(bool ok, const base::Value& value);

// A page path that is safe to join to a folder: absolute, no "." or ".." segment, no empty
// segment, no backslash or NUL.
bool is_safe_page_path(std::string_view path);

}  // namespace quorvane::platform
