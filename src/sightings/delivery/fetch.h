#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "account/site.h"
#include "base/value.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "sightings/delivery/site_options.h"

// The documents the service publishes for every player alike (the collector policy, the lists of
// records the site already knows). Neither function writes anything to standard error: each caller
// decides what a failure means.
namespace quorvane::sightings {

// GET `url` with `client`, without bearer token or version header, within `timeout` for the whole
// exchange. A status from 400 to 599, a body that is not JSON (an empty one included) or a body
// above COLLECTOR_ANSWER_CAP is a failure; the error is a short lower-case text.
runtime::Task<std::expected<base::Value, std::string>> get_json(
    runtime::Runtime& runtime, const net::HttpClient& client, std::string url,
    std::chrono::milliseconds timeout);

// For the production site (session.site exactly options.production_site) the downloads host's
// "/collector/" + name first, then, on any failure, session.site + path; for any other site only
// session.site + path.
runtime::Task<std::expected<base::Value, std::string>> fetch_collector_json(
    runtime::Runtime& runtime, const account::ApiSession& session, std::string_view name,
    std::string_view path, const SiteCallOptions& options);

}  // namespace quorvane::sightings
