#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/config.h"

namespace quorvane::platform {

// Serves the app's own scheme ("quorvane://localhost/…") from the embedded pages, with the page
// policy as a Content-Security-Policy header, and registers the scheme secure and CORS-enabled.
// `page_dir` replaces the embedded pages (test builds only); `extra_host` is a second host served
// from it, so a test can load a page of another origin.
struct AppSchemeOptions {
  std::optional<std::filesystem::path> page_dir;
  std::string extra_host;
};
void register_app_scheme(WebKitWebContext* context, const config::AppConfig& config,
                         AppSchemeOptions options);

}  // namespace quorvane::platform
