/*
 * Runs the update commands against a local fake server named through QUORVANE_UPDATE_URL. The
 * variable is set before start so setup sees it, and cleared before the base teardown. Pending
 * versions are planted directly in app_->updates under its mutex. The shell's emitted lines and
 * the server's request log show what update_restart did.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "app/test_fixture.h"
#include "tests/support/fake_server.h"

namespace quorvane::app {
namespace {

using base::to_json;
using testing::AppFixture;

class UpdateCommands : public AppFixture {
 protected:
  void SetUp() override {
    // The update host is a local one; nothing here reaches the compiled-in endpoints.
    setenv("QUORVANE_UPDATE_URL", (server_.base_url() + "/update.json").c_str(), 1);
    start();
  }
  void TearDown() override {
    unsetenv("QUORVANE_UPDATE_URL");
    // The base teardown then waits for detached refreshes and destroys the app.
    AppFixture::TearDown();
  }

  quorvane::test::FakeServer server_;
};

TEST_F(UpdateCommands, UpdateReadyAnswersThePendingVersion) {
  Reply r = call("update_ready");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  {
    std::lock_guard lock(app_->updates->mutex);
    app_->updates->pending_version = "0.2.0";
  }
  r = call("update_ready");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, base::Value("0.2.0"));
}

TEST_F(UpdateCommands, RestartWhenNothingIsOfferedClearsAndAnnounces) {
  // A 204 means nothing is offered: restart clears the pending version, emits update-ready with a
  // null payload, and asks the shell for no restart.
  server_.on("GET", "/update.json", quorvane::test::Reply{.status = 204});
  {
    std::lock_guard lock(app_->updates->mutex);
    app_->updates->pending_version = "0.2.0";
  }
  // Drops the start-up output so only the restart's events are counted.
  clear_lines();
  Reply r = call("update_restart");
  ASSERT_TRUE(r.ok) << to_json(r.value);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(call("update_ready").value, base::Value());
  EXPECT_EQ(events("update-ready"),
            std::vector<std::string>{R"({"event":"update-ready","payload":null})"});
  EXPECT_FALSE(shell_->restart_requested());
  // One check before the restart, one after it.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(UpdateCommands, WithoutBackgroundWorkTheMainWindowShowsAtOnce) {
  auto main = shell_->window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->visible);
  // The fixture starts with background set to false, so no check reached the server and the window
  // is already shown.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quorvane::app
