#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updates/update_state.h"
#include "runtime/runtime.h"
#include "updates/updater.h"

// Keeping the application current: the background check, staging a verified package in the
// update folder, and installing it at a restart or at the next start.
namespace quorvane::updates {

inline constexpr std::chrono::seconds CHECK_INTERVAL{43'200};
inline constexpr std::chrono::seconds START_CHECK_LIMIT{6};
inline constexpr std::chrono::seconds CHECK_TIMEOUT{900};

// What the update work needs of the application. The application builds it from its own handle;
// tests build it over their own folder, key and update host.
struct UpdateEnv {
  runtime::Runtime& runtime;
  std::shared_ptr<Updates> updates;
  std::filesystem::path update_dir;
  UpdaterSettings settings;
  // Sends an event without payload to every window; failures are the caller's to ignore.
  std::function<void(std::string_view event)> emit;
  std::function<void()> show_main_window;
  // Asks the shell to restart the application (after an install).
  std::function<void()> restart;
  // One diagnostic line, without its line feed; standard error when not set.
  std::function<void(std::string_view line)> log{};
  // The start check's deadline and request time-out.
  std::chrono::milliseconds start_check_limit{START_CHECK_LIMIT};
};

using EnvPtr = std::shared_ptr<const UpdateEnv>;

// Builds the updater (with QUORVANE_UPDATE_URL in place of the endpoints when it is a valid
// address) and checks for an update.
runtime::Task<CheckResult> build_updater_and_check(EnvPtr env, std::chrono::milliseconds timeout);

// Checks, downloads a newer package when it is not staged yet, keeps it under its staged name and
// announces it with "update-ready". Only a regular file at the staged name counts as staged;
// anything else there is reported, and the keep replaces it or fails (a folder that is not empty).
// The update task, the restart command and the collector may call it at once: they take turns on
// the `Updates` check lock, held across the check and the download, so a package is fetched once.
// The start check does not take it and stays bounded. Every install verifies the staged file again.
runtime::Task<void> check_and_stage_update(EnvPtr env);

// Verifies the staged package of `update` from disk and installs it; a package that fails either
// step is deleted. True when it was installed and the restart requested.
runtime::Task<bool> install_staged_update(EnvPtr env, UpdateRecord update);

// The background task: the bounded start check when something is staged, the first showing of
// the main window, then a check every twelve hours. Never ends.
runtime::Task<void> update_check_task(EnvPtr env);

// The restart command's body: installs the staged update if it is still offered; otherwise clears
// the pending version, announces that, and checks again.
runtime::Task<void> update_restart(EnvPtr env);

// The pending version, or none.
std::optional<std::string> pending_update(Updates& updates);

}  // namespace quorvane::updates
