#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/value.h"
#include "runtime/runtime.h"

namespace quorvane::app {

// One reply per call: a result, or an error value (a sentence for the player, or the assistant's
// structured error).
struct Reply {
  bool ok = true;
  base::Value value;

  static Reply success(base::Value v = {}) { return {true, std::move(v)}; }
  static Reply failure(base::Value v) { return {false, std::move(v)}; }
  static Reply failure(std::string_view sentence) { return {false, base::Value(sentence)}; }
  static Reply failure(const std::string& sentence) { return {false, base::Value(sentence)}; }
  static Reply failure(const char* sentence) { return {false, base::Value(sentence)}; }
};

struct Call {
  std::string name;
  base::Value args;    // the page's argument object
  std::string window;  // label of the calling window, taken natively
  std::function<void(Reply)> reply;
};

// Channel: {"channel": N}, N a whole number from 1 to 2^53 - 1 chosen by the page.
enum class ArgType { String, Bool, UnsignedInt, StringList, Object, Any, SettingsPatch, Channel };

// The channel number of an argument that passed the Channel check.
std::uint64_t channel_number(const base::Value& arg);

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

enum class RunsAs { InPlace, Task };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunsAs runs;
  std::function<Reply(App&, const Call&)> in_place;
  std::function<runtime::Task<Reply>(App&, Call)> task;
};

// Rows of the command table, as each area adds its commands.
void add_in_place(std::vector<CommandSpec>& table, std::string_view name, std::vector<ArgSpec> args,
                  std::function<Reply(App&, const Call&)> body);
void add_task(std::vector<CommandSpec>& table, std::string_view name, std::vector<ArgSpec> args,
              std::function<runtime::Task<Reply>(App&, Call)> body);

// The commands that are built, in table order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Finds the command (exact, case-sensitive), checks its page arguments and runs it in place or
// as a task. Answers false for an unknown name; the bridge then rejects the call itself.
bool invoke_handler(App& app, Call call);

// The first page argument that cannot be obtained, as an error naming it and the command.
std::optional<std::string> check_arguments(const CommandSpec& spec, const base::Value& args);

}  // namespace quorvane::app
