#include "updates/self_update.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/files.h"
#include "base/open_dir.h"
#include "net/url.h"
#include "runtime/cancel.h"
#include "updates/minisign.h"
#include "updates/program_file.h"
#include "updates/staging.h"

namespace quorvane::updates {

namespace {

// A staged package is one program file; anything larger is not ours.
constexpr std::size_t MAX_STAGED_BYTES = std::size_t{512} << 20;

// Lines carry paths, versions and errors that come from outside; each such piece is escaped where
// it is put in, and this keeps whatever else reaches the line to one line.
void log_line(const UpdateEnv& env, const std::string& line) {
  if (env.log) {
    env.log(base::keep_one_line(line));
  } else {
    base::write_diagnostic_line(line);
  }
}

CheckResult check_now(const UpdateEnv& env, std::chrono::milliseconds timeout) {
  UpdaterBuilder builder(env.settings, timeout);
  if (const char* raw = std::getenv("QUORVANE_UPDATE_URL")) {
    if (auto address = net::check_override_url(raw)) {
      if (auto replaced = builder.set_endpoints({*address}); !replaced) {
        return std::unexpected(replaced.error());
      }
    }
  }
  auto updater = builder.build();
  if (!updater) return std::unexpected(updater.error());
  return updater->check();
}

void set_pending(Updates& updates, std::optional<std::string> version) {
  std::lock_guard lock(updates.mutex);
  updates.pending_version = std::move(version);
}

std::string os_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Writes the package to its download file and moves it onto the staged name.
//
// Whatever else stands at the staged name is replaced as an entry, never followed: rename(2)
// swaps out a link or a pipe itself, and an empty folder is removed first. A folder with something
// in it is not ours to empty, so then the keep fails with that error and the folder stays.
std::expected<void, std::string> keep_package(const std::filesystem::path& staged,
                                              std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(staged.parent_path(), ec);
  if (ec) return std::unexpected(os_error(ec));
  const auto part = download_path_for(staged);
  if (auto written = write_file_synced(part, bytes, 0600); !written) return written;
  // rmdir(2) never removes what a folder holds, and refuses a link that took the folder's place.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(staged, ec)) &&
      ::rmdir(staged.c_str()) != 0) {
    const std::error_code removing(errno, std::generic_category());
    return std::unexpected("cannot remove the folder " + staged.native() + ": " +
                           os_error(removing));
  }
  std::filesystem::rename(part, staged, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

// Which step of a download failed, and why.
struct StepError {
  std::string_view step;  // "download" or "keep"
  std::string error;
};

std::optional<StepError> download_and_keep(const UpdateEnv& env, const UpdateRecord& update,
                                           const std::filesystem::path& staged) {
  auto updater = UpdaterBuilder(env.settings, CHECK_TIMEOUT).build();
  if (!updater) return StepError{"download", updater.error()};
  auto bytes = updater->download(update);
  if (!bytes) return StepError{"download", bytes.error()};
  if (auto kept = keep_package(staged, *bytes); !kept) {
    (void)base::remove_file(download_path_for(staged));
    return StepError{"keep", kept.error()};
  }
  return std::nullopt;
}

// The start check runs as a task of its own, so that when the deadline wins it can be dropped:
// its blocking request cannot be cancelled, and nothing waits for it any more.
struct StartCheck {
  std::mutex mutex;
  std::optional<CheckResult> result;
  runtime::CancelSignal done;
};

runtime::Task<void> run_start_check(EnvPtr env, std::shared_ptr<StartCheck> check) {
  auto result = co_await build_updater_and_check(env, env->start_check_limit);
  {
    std::lock_guard lock(check->mutex);
    check->result = std::move(result);
  }
  check->done.fire();
}

runtime::Task<void> start_check(EnvPtr env) {
  auto check = std::make_shared<StartCheck>();
  env->runtime.spawn(run_start_check(env, check));
  auto raced = co_await runtime::race(check->done.wait(), runtime::CancelSignal{},
                                      env->runtime.clock(), env->start_check_limit);
  if (raced.end != runtime::RaceEnd::Done) {
    log_line(*env, "update: check at start: no answer in time");
    co_return;
  }
  CheckResult result = [&] {
    std::lock_guard lock(check->mutex);
    return std::move(*check->result);
  }();
  if (!result) {
    log_line(*env, "update: check at start: " + result.error());
    co_return;
  }
  if (!*result) {
    purge_update_dir(env->update_dir, std::nullopt);
    co_return;
  }
  UpdateRecord update = std::move(**result);
  purge_update_dir(env->update_dir, staged_update_path(env->update_dir, update.version));
  co_await install_staged_update(env, std::move(update));
}

}  // namespace

std::optional<std::string> pending_update(Updates& updates) {
  std::lock_guard lock(updates.mutex);
  return updates.pending_version;
}

runtime::Task<CheckResult> build_updater_and_check(EnvPtr env, std::chrono::milliseconds timeout) {
  // Blocking jobs capture by reference: this frame waits for the job, so it outlives it.
  co_return co_await env->runtime.blocking([&] { return check_now(*env, timeout); });
}

runtime::Task<void> check_and_stage_update(EnvPtr env) {
  // One check at a time, in arrival order: a caller that comes while another one downloads waits
  // for it, then runs its own check and finds the package already staged.
  auto held = co_await env->updates->check_lock.lock();
  auto checked = co_await build_updater_and_check(env, CHECK_TIMEOUT);
  if (!checked) {
    log_line(*env, "update: check: " + checked.error());
    co_return;
  }
  if (!*checked) co_return;
  UpdateRecord update = std::move(**checked);
  const std::string version = update.version;

  auto staged = staged_update_path(env->update_dir, version);
  if (!staged) {
    log_line(*env, "update: unexpected version " + version);
    co_return;
  }

  // Only a regular file counts as staged. A folder, link or pipe at that name is no package: it
  // is reported and the package fetched again, and the keep replaces it or fails.
  std::error_code ec;
  const auto found = std::filesystem::symlink_status(*staged, ec);
  if (!std::filesystem::is_regular_file(found)) {
    if (std::filesystem::exists(found)) {
      log_line(*env,
               "update: " + base::escape_controls(staged->native()) + " is not a staged package");
    }
    auto failed =
        co_await env->runtime.blocking([&] { return download_and_keep(*env, update, *staged); });
    if (failed) {
      log_line(*env, "update: " + std::string(failed->step) + " " + version + ": " + failed->error);
      co_return;
    }
    purge_update_dir(env->update_dir, *staged);
  }

  set_pending(*env->updates, version);
  env->emit("update-ready");
}

runtime::Task<bool> install_staged_update(EnvPtr env, UpdateRecord update) {
  auto staged = staged_update_path(env->update_dir, update.version);
  if (!staged) co_return false;
  const std::string version = update.version;
  const std::filesystem::path path = *staged;
  enum class Outcome { Missing, Mismatch, InstallFailed, Installed };
  auto result = co_await env->runtime.blocking([&]() -> std::pair<Outcome, std::string> {
    auto bytes = base::read_file(path, MAX_STAGED_BYTES);
    if (!bytes) return {Outcome::Missing, {}};
    if (!verify_minisign(*bytes, env->settings.pubkey, update.signature)) {
      (void)base::remove_file(path);
      return {Outcome::Mismatch, {}};
    }
    // The updater is built only to install; its endpoints and time-out play no part here.
    UpdaterBuilder builder(env->settings, CHECK_TIMEOUT);
    auto updater = builder.build();
    auto installed = updater ? updater->install(update, *bytes)
                             : std::expected<void, std::string>(std::unexpect, updater.error());
    if (!installed) {
      (void)base::remove_file(path);
      return {Outcome::InstallFailed, installed.error()};
    }
    return {Outcome::Installed, {}};
  });
  const auto& [outcome, error] = result;
  switch (outcome) {
    case Outcome::Missing:
      co_return false;
    case Outcome::Mismatch:
      log_line(*env, "update: the kept " + version + " doesn't match its signature");
      co_return false;
    case Outcome::InstallFailed:
      log_line(*env, "update: install " + version + ": " + error);
      co_return false;
    case Outcome::Installed:
      break;
  }
  env->restart();
  co_return true;
}

runtime::Task<void> update_check_task(EnvPtr env) {
  if (update_dir_has_entries(env->update_dir)) co_await start_check(env);
  env->show_main_window();
  for (;;) {
    co_await check_and_stage_update(env);
    co_await env->runtime.clock().sleep_for(CHECK_INTERVAL);
  }
}

runtime::Task<void> update_restart(EnvPtr env) {
  auto checked = co_await build_updater_and_check(env, CHECK_TIMEOUT);
  if (!checked) {
    log_line(*env, "update: check before restart: " + checked.error());
  } else if (*checked) {
    // Awaited into a local: g++ 12 miscompiles a co_await inside an if condition.
    const bool installed = co_await install_staged_update(env, std::move(**checked));
    if (installed) co_return;
  }
  set_pending(*env->updates, std::nullopt);
  env->emit("update-ready");
  co_await check_and_stage_update(env);
}

}  // namespace quorvane::updates
