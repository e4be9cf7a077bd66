#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "base/json.h"
#include "platform/headless/headless_shell.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "tests/support/test_files.h"

namespace quorvane::app::testing {

using test::read_text;
using test::write_text;

using test::TempDir;

inline base::Value json(std::string_view text) {
  auto v = base::parse_json(text, {.keep_duplicate_keys = true});
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::Value();
}

// The application on a headless shell over temporary folders. Files can be laid out before
// start() runs the real setup.
class AppFixture : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::filesystem::path settings_file() const { return config() / "settings.json"; }

  // `windows`: the labels the shell has (the assistant's builds add "overlay").
  void start(std::vector<std::string> windows = {"main"}) {
    shell_ = std::make_unique<platform::HeadlessShell>(
        [this](std::string line) {
          std::lock_guard lock(lines_mutex_);
          lines_.push_back(std::move(line));
        },
        std::move(windows));
    runtime_ = std::make_unique<runtime::Runtime>(runtime::system_clock());
    app_ = std::make_unique<App>(*shell_, *runtime_, AppPaths{data(), settings_file()});
    setup_app(*app_, {.background = false});
  }

  // The application lives as long as the process, and the tasks it starts hold on to it: let the
  // feedback refreshes that commands started end before it goes.
  void TearDown() override {
    if (app_ && app_->kick) {
      for (int i = 0; i < 2000 && app_->kick->detached_refreshes.load() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    app_.reset();
    runtime_.reset();
  }

  // Calls a command and waits for its one reply.
  Reply call(std::string_view name, std::string_view args_json = "{}") {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Call c{std::string(name), json(args_json), "main",
           [promise](Reply r) { promise->set_value(std::move(r)); }};
    if (!invoke_handler(*app_, std::move(c))) return Reply::failure("not handled");
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return Reply::failure("no reply");
    }
    return future.get();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  std::vector<std::string> events(std::string_view name) {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      if (line.starts_with("{\"event\":\"" + std::string(name) + "\"")) found.push_back(line);
    }
    return found;
  }
  void clear_lines() {
    std::lock_guard lock(lines_mutex_);
    lines_.clear();
  }

  TempDir dir_;
  std::unique_ptr<platform::HeadlessShell> shell_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<App> app_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane::app::testing
