#include "desktop/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ai/switch.h"
#include "app/app.h"
#include "app/dispatcher.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/paths.h"
#include "config/config.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/single_instance.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "updates/restart.h"

namespace quorvane::desktop {

namespace {

constexpr std::size_t CONFIG_STACK_SIZE = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message, int code) {
  base::write_diagnostic_line(message);
  std::_Exit(code);
}

void* build_configuration(void* out) {
  try {
    *static_cast<const config::AppConfig**>(out) = &config::generate_context();
  } catch (const std::exception& e) {
    fatal("configuration: " + base::escape_controls(e.what()), 101);
  } catch (...) {
    fatal("configuration: failed", 101);
  }
  return nullptr;
}

// The configuration is a large constant structure: it is built on a thread of its own with an
// 8 MiB stack while this thread waits.
const config::AppConfig& configuration() {
  const config::AppConfig* result = nullptr;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, CONFIG_STACK_SIZE) == 0 &&
                       pthread_create(&thread, &attr, build_configuration, &result) == 0;
  pthread_attr_destroy(&attr);
  if (!started) fatal("unable to create thread with 8MiB stack", 101);
  pthread_join(thread, nullptr);
  if (result == nullptr) fatal("configuration: failed", 101);
  return *result;
}

// The overlay window's definition leaves it uncreated, as the assistant is off; a build with the
// assistant on (the desktop test build `quorvane-test-hooks-ai`) has it beside the main window.
const config::AppConfig& windows_for_this_build(const config::AppConfig& config) {
  if (!ai::assistant_enabled()) return config;
  static const config::AppConfig with_overlay = [&config] {
    config::AppConfig copy = config;
    for (auto& window : copy.windows) {
      if (window.label == "overlay") window.create = true;
    }
    return copy;
  }();
  return with_overlay;
}

}  // namespace

int run(int argc, char** argv) {
  // The guard comes first: a second launch leaves before it builds anything of its own.
  std::unique_ptr<platform::SingleInstance> guard;
  if (auto acquired = platform::SingleInstance::acquire(base::APP_IDENTIFIER); !acquired) {
    // Without a private place for the guard the program still runs, unguarded.
    base::write_diagnostic_line("single instance: " + acquired.error());
  } else if (!(*acquired)->primary()) {
    if (auto handed = (*acquired)->hand_over(); !handed) {
      base::write_diagnostic_line("single instance: " + handed.error());
    }
    return 0;
  } else {
    guard = std::move(*acquired);
  }

  const config::AppConfig& config = windows_for_this_build(configuration());

  auto made = platform::GtkShell::create(config, std::vector<std::string>(argv, argv + argc));
  if (!made) fatal("error while starting Quorvane: " + made.error(), 1);
  platform::GtkShell& shell = **made;

  // Lives for the process: the process ends with _Exit, never by unwinding these.
  runtime::Runtime runtime(runtime::system_clock());
  app::AppPaths paths;
  paths.data_dir = base::data_dir();
  paths.settings_path = base::settings_path();
  app::App app(shell, runtime, std::move(paths));

  platform::GtkShellHooks hooks;
  hooks.on_command = [&app](platform::BridgeCall bridge_call) {
    app::Call call;
    call.name = std::move(bridge_call.name);
    call.args = std::move(bridge_call.args);
    call.window = std::move(bridge_call.window);
    call.reply = [reply = std::move(bridge_call.reply)](app::Reply r) {
      reply(r.ok, std::move(r.value));
    };
    return app::invoke_handler(app, std::move(call));
  };
  hooks.on_close_requested = [&app](std::string_view label) {
    app::on_window_close_requested(app, label);
  };
  hooks.restart_in_place = [] { return updates::restart_in_place(); };
  shell.set_hooks(std::move(hooks));

  app::setup_app(app, {});
  if (guard) guard->listen([&app] { app::on_second_instance(app); });

  const int code = shell.run();
  // Background tasks and threads may still be running: leave without unwinding under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace quorvane::desktop
