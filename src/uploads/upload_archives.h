#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>

#include "account/account_state.h"
#include "account/host.h"
#include "addons/manifest.h"
#include "runtime/runtime.h"

// One upload run: the daily archive snapshots of every account folder go to the product site, cut
// into parts, each part sent only when its content changed since it was last sent, and what was
// sent is kept in "upload-state.json".
//
// Nothing is lost: a part is recorded only after the site took it (200) or refused it (400, 413,
// or too large here), the state is written after every recorded part, and a day counts as done
// ("through") only when all its parts were handled and it lies before today. Whatever ends a run
// early (a failed request, 401, 403, 429, another status, the spent budget) leaves the rest for
// the next run. Days up to "through" cost only the folder listing; their files are not opened.
//
// Reports only to stderr, as "uploads ..." lines; returns nothing.
namespace quorvane::uploads {

// Part uploads attempted in one run, sent or refused.
inline constexpr std::size_t UPLOAD_BUDGET = 300;
// Larger parts are refused here, without a request: as compact JSON, and gzipped.
inline constexpr std::size_t MAX_PART_BYTES = 25'000'000;
inline constexpr std::size_t MAX_COMPRESSED_PART_BYTES = 4'000'000;
// For the gate and for each part.
inline constexpr std::chrono::milliseconds UPLOAD_TIME_LIMIT{60'000};
// Site answers longer than this fail the call like a transport error.
inline constexpr std::size_t MAX_SITE_ANSWER_BYTES = std::size_t{64} << 20;

// What a run needs of the application.
struct UploadContext {
  runtime::Runtime& runtime;
  account::Account& account;
  // For "signin-changed" after a rejected token removed the account file.
  const account::AccountHost& host;
  // The per-user data folder; the archive is its "archive" folder.
  std::filesystem::path data_dir;
  // The add-on manifest's switches (the application passes addons::fetch_manifest_features).
  std::function<runtime::Task<addons::ManifestFeatures>()> manifest_features;
};

runtime::Task<void> upload_archives(UploadContext& context);

// The site key of an account folder: the first 32 lower-case hex digits of SHA-256 over the
// folder's name exactly as listed.
std::string upload_account_key(std::string_view folder_name);

}  // namespace quorvane::uploads
