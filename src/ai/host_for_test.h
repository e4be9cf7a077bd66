#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_host.h"
#include "ai/scratch_dir_for_test.h"
#include "base/json.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "runtime/test_loop.h"

// An AiHost on a scratch data folder and a runtime of its own, recording what the bodies do to the
// application: the settings' aiProvider, the events sent, the links opened.
namespace quorvane::ai::testing {

class HostFixture : public ::testing::Test {
 protected:
  explicit HostFixture(std::shared_ptr<runtime::Clock> clock = runtime::system_clock())
      : clock_(std::move(clock)), runtime_(clock_) {
    auth_.chatgpt_dir = dir_.path() / "chatgpt";
    std::filesystem::create_directories(auth_.chatgpt_dir);
    auth_.keys_path = dir_.path() / "ai-keys.json";
    auth_.client = std::make_shared<net::HttpClient>();
    host_.runtime = &runtime_;
    host_.auth = &auth_;
    host_.selected_provider = [this] {
      std::lock_guard lock(mutex_);
      return provider_;
    };
    host_.set_provider = [this](std::optional<std::string> id) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      if (!settings_save_works_) return std::unexpected(std::string("Couldn't save your settings."));
      provider_ = std::move(id);
      return {};
    };
    host_.emit = [this](std::string_view event, const base::Value& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + base::to_json(payload));
    };
    host_.open_link = [this](std::string_view url) -> std::expected<void, std::string> {
      std::function<void(std::string)> browse;
      {
        std::lock_guard lock(mutex_);
        opened_.emplace_back(url);
        browse = browser_;
      }
      if (browse) browse(std::string(url));
      return {};
    };
    host_.show_main_window = [this] {
      std::lock_guard lock(mutex_);
      ++shown_;
    };
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return runtime_.run_sync(std::move(task));
  }
  template <class T>
  std::future<T> start(runtime::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime_.spawn([](runtime::Task<T> t, std::shared_ptr<std::promise<T>> p) -> runtime::Task<void> {
      p->set_value(co_await std::move(t));
    }(std::move(task), promise));
    return future;
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::optional<std::string> provider() {
    std::lock_guard lock(mutex_);
    return provider_;
  }
  void select(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    provider_ = std::move(id);
  }
  void break_settings_save() {
    std::lock_guard lock(mutex_);
    settings_save_works_ = false;
  }
  // Runs for every link opened, on the opening thread.
  void set_browser(std::function<void(std::string)> browse) {
    std::lock_guard lock(mutex_);
    browser_ = std::move(browse);
  }
  int shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  ScratchDir dir_;
  std::shared_ptr<runtime::Clock> clock_;
  runtime::Runtime runtime_;
  AuthState auth_;
  AiHost host_;

 private:
  std::mutex mutex_;
  std::optional<std::string> provider_;
  bool settings_save_works_ = true;
  std::vector<std::string> events_;
  std::vector<std::string> opened_;
  std::function<void(std::string)> browser_;
  int shown_ = 0;
};

}  // namespace quorvane::ai::testing
