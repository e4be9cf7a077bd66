// The real start-up and dispatcher on the headless shell, driven by JSON lines on stdin.
// Protocol (one JSON object a line, both ways, flushed per line):
//   in:  {"id":1,"cmd":"get_settings","args":{},"window":"main"}   a command call
//        {"tray":"quit"}                                             a click on a tray menu item
//        {"job":"refresh_sync_files"}                                runs the feedback-file refresh
//        {"job":"first_upload_pass"}                                 waits for the upload cycle's
//                                                                    first pass (background work)
//        {"hotkey":"press"} / {"hotkey":"release"}                   the registered global
//                                                                    shortcut's keys go down / up
//        {"hotkey":"hold","value":"Ctrl+Alt+K"}                      another program holds those
//                                                                    keys: registering them fails
//   out: {"id":1,"ok":VALUE} | {"id":1,"err":ERROR}                  the reply
//        {"event":"NAME","payload":VALUE}                             an event to all windows
//        {"shell":"show","value":"main"} (also hide, open-link, exit, restart)
//        {"shell":"hotkey","value":"<Control><Shift>space"}          a shortcut registered (null:
//                                                                    every shortcut unregistered)
//        {"job":"refresh_sync_files","done":true}                    the job has finished
//        {"job":"first_upload_pass","done":true}
// `quorvane-harness-ai` is the same program linked with the assistant switched on: it has an
// `overlay` window beside `main`, and `--ai-base ID=URL` points a provider at a local fake.
// At the end of input it answers what is pending, lets the jobs and the feedback refreshes that
// commands started finish, and exits 0.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "ai/provider_base.h"
#include "ai/switch.h"
#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "base/json.h"
#include "base/paths.h"
#include "platform/headless/headless_shell.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"

namespace {

using quorvane::base::Value;

class LineWriter {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    cv_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Written around the answer, not by copying it into a wrapper object, as the window's bridge does.
std::string reply_line(const Value& id, bool ok, const Value& value) {
  std::string line = R"({"id":)";
  quorvane::base::append_json(line, id);
  line += ok ? R"(,"ok":)" : R"(,"err":)";
  quorvane::base::append_json(line, value);
  line += '}';
  return line;
}

// Runs a background job the way its callers do, then says so.
quorvane::runtime::Task<void> run_job(quorvane::app::App& app, LineWriter& out, Pending& pending) {
  struct Done {
    Pending& pending;
    ~Done() { pending.done(); }
  } done{pending};
  co_await quorvane::app::refresh_sync_files(app);
  out.write(R"({"job":"refresh_sync_files","done":true})");
}

// Waits until the upload cycle has finished its first pass (the account check, the Battle.net
// refresh and the first upload run), then says so.
quorvane::runtime::Task<void> first_upload_pass(quorvane::app::App& app, LineWriter& out,
                                                Pending& pending) {
  struct Done {
    Pending& pending;
    ~Done() { pending.done(); }
  } done{pending};
  while (app.kick->upload_passes.load() == 0) {
    co_await app.runtime().clock().sleep_for(std::chrono::milliseconds(5));
  }
  out.write(R"({"job":"first_upload_pass","done":true})");
}

int usage() {
  std::fprintf(stderr,
               "usage: quorvane-harness [--config-dir DIR] [--data-dir DIR] [--no-background]"
               " [--ai-base ID=URL]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> data_dir;
  bool background = true;
  quorvane::ai::ProviderBases ai_bases;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--config-dir" && i + 1 < argc) {
      config_dir = argv[++i];
    } else if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--no-background") {
      background = false;
    } else if (arg == "--ai-base" && i + 1 < argc) {
      auto base = quorvane::ai::parse_base_override(argv[++i]);
      if (!base) {
        std::fprintf(stderr, "--ai-base: %s\n", base.error().c_str());
        return usage();
      }
      ai_bases.replace(base->first, std::move(base->second));
    } else {
      return usage();
    }
  }

  LineWriter out;
  std::vector<std::string> windows = {"main"};
  if (quorvane::ai::assistant_enabled()) windows.emplace_back("overlay");
  quorvane::platform::HeadlessShell shell([&out](std::string line) { out.write(line); },
                                          std::move(windows));
  shell.on_exit([](int code, bool) {
    std::fflush(stdout);
    std::_Exit(code);
  });

  quorvane::runtime::Runtime runtime(quorvane::runtime::system_clock());
  quorvane::app::AppPaths paths;
  paths.data_dir = data_dir ? *data_dir : quorvane::base::data_dir();
  paths.settings_path =
      config_dir ? std::optional(*config_dir / "settings.json") : quorvane::base::settings_path();
  quorvane::app::App app(shell, runtime, paths);
  quorvane::app::setup_app(app, {.background = background, .ai_bases = std::move(ai_bases)});

  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = quorvane::base::parse_json(line, {.keep_duplicate_keys = true});
    if (!request || !request->is_map()) {
      out.write(reply_line(Value(), false,
                           Value("bad request: " +
                                 (request ? std::string("expected an object") : request.error()))));
      continue;
    }
    if (const auto* item = request->get_string("tray")) {
      shell.click_tray(*item);
      continue;
    }
    if (const auto* hotkey = request->get_string("hotkey")) {
      if (*hotkey == "press" || *hotkey == "release") {
        shell.shortcut(*hotkey == "press" ? quorvane::platform::ShortcutEvent::Pressed
                                          : quorvane::platform::ShortcutEvent::Released);
      } else if (const auto* keys = request->get_string("value"); *hotkey == "hold" && keys) {
        auto held = quorvane::platform::parse_accelerator(*keys);
        if (held) {
          shell.hold_keys(std::move(*held));
        } else {
          out.write(reply_line(Value(), false, Value("bad request: " + held.error())));
        }
      } else {
        out.write(reply_line(Value(), false, Value("bad request: unknown hotkey " + *hotkey)));
      }
      continue;
    }
    if (const auto* job = request->get_string("job")) {
      if (*job == "refresh_sync_files") {
        pending.add();
        runtime.spawn(run_job(app, out, pending));
      } else if (*job == "first_upload_pass" && background) {
        pending.add();
        runtime.spawn(first_upload_pass(app, out, pending));
      } else if (*job == "first_upload_pass") {
        out.write(reply_line(Value(), false,
                             Value("bad request: no upload cycle runs with --no-background")));
      } else {
        out.write(reply_line(Value(), false, Value("bad request: unknown job " + *job)));
      }
      continue;
    }
    Value id = request->get("id") ? *request->get("id") : Value();
    const auto* cmd = request->get_string("cmd");
    if (cmd == nullptr) {
      out.write(reply_line(id, false, Value("bad request: missing cmd")));
      continue;
    }
    quorvane::app::Call call;
    call.name = *cmd;
    call.args = request->get("args") ? *request->get("args") : Value(quorvane::base::Map{});
    call.window = request->get_string("window") ? *request->get_string("window") : "main";
    pending.add();
    call.reply = [&out, &pending, id](quorvane::app::Reply reply) {
      out.write(reply_line(id, reply.ok, reply.value));
      pending.done();
    };
    if (!quorvane::app::invoke_handler(app, std::move(call))) {
      out.write(reply_line(id, false, Value("command " + *cmd + " not found")));
      pending.done();
    }
  }
  pending.wait_idle();
  while (app.kick->detached_refreshes.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fflush(stdout);
  std::_Exit(0);
}
