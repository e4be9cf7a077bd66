#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/states.h"
#include "base/paths.h"
#include "platform/shell.h"
#include "runtime/runtime.h"

namespace quorvane::app {

inline constexpr std::string_view APP_VERSION = "0.1.17";

struct AppPaths {
  // The data folder to use when it can be made private to the user; setup_app decides the folder
  // actually used (App::data_dir).
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> settings_path;
};

struct SetupOptions;

// The application handle: the shell, the runtime, the folders and the shared state objects.
// Background work and commands find everything through it; none of it is replaced while the
// process runs.
class App {
 public:
  App(platform::Shell& shell, runtime::Runtime& runtime, AppPaths paths)
      : shell_(shell), runtime_(runtime), paths_(std::move(paths)) {}

  platform::Shell& shell() { return shell_; }
  runtime::Runtime& runtime() { return runtime_; }
  const AppPaths& paths() const { return paths_; }
  // The data folder setup_app prepared, which every state object's paths are made from: the one
  // asked for in AppPaths, or a private folder for this run when that one was refused. Before
  // setup it names a place where nothing can be written.
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Sends an event to every window; a failure to send is ignored, as every caller does.
  void emit(std::string_view event, const base::Value& payload);

  std::shared_ptr<AppState> state;
  std::shared_ptr<AuthState> auth;
  std::shared_ptr<AiRequests> requests;
  std::shared_ptr<Account> account;
  std::shared_ptr<Kick> kick;
  std::shared_ptr<Updates> updates;
  std::shared_ptr<addons::AddonsState> addons;

 private:
  friend void setup_app(App& app, const SetupOptions& options);

  platform::Shell& shell_;
  runtime::Runtime& runtime_;
  AppPaths paths_;
  std::filesystem::path data_dir_{base::UNUSABLE_DATA_DIR};
};

// Un-minimise, show and focus the main window; each step is tried and failures are ignored.
void show_main_window(App& app);
// Close requests never destroy a window: the overlay is hidden by the assistant, others hidden.
void on_window_close_requested(App& app, std::string_view label);
void on_tray_menu_event(App& app, std::string_view item_id);
void on_second_instance(App& app);

struct SetupOptions {
  bool background = true;  // the watcher and the background loops
  ai::ProviderBases ai_bases{};  // the providers' addresses (replaced only in test runs)
};

// Prepares the shared state in its fixed order: data folder, HTTP clients, the assistant's legacy
// files, the settings, the state objects, background work and the tray. A data folder that is
// refused (another user's, a symbolic link, not a folder) is never used: the run gets a fresh
// private folder instead, or, when not even that can be made, one where every save fails.
void setup_app(App& app, const SetupOptions& options);

// Starts the game-folder watcher on a thread of its own; it polls every 3 seconds for as long as
// the process runs.
void start_game_folder_watcher(App& app);

}  // namespace quorvane::app
