/*
 * Holds the single command table and routes page calls through it. The table is built on first use
 * from each area's add functions, and find_command scans it for an exact name. invoke_handler
 * checks the page arguments against the row's ArgSpecs. An in-place row then answers at once; a
 * task row is spawned as run_task, which does the same check before awaiting the body. Every path
 * through invoke_handler for a found command calls the call's reply function once.
 */
#include "app/dispatcher.h"

#include <vector>

#include "app/commands.h"

namespace quorvane::app {

namespace {

// The page picks channel numbers as script numbers, exact up to 2^53 - 1.
constexpr std::uint64_t MAX_CHANNEL = (std::uint64_t{1} << 53) - 1;

// Rows keep this order, and find_command returns the first match, so a name added twice resolves
// to the earlier area.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table;
  add_shell_commands(table);
  add_assistant_commands(table);
  add_wow_commands(table);
  add_account_commands(table);
  add_battlenet_commands(table);
  add_collector_commands(table);
  add_update_commands(table);
  add_addon_commands(table);
  return table;
}

// Answers the reason text when the value has the wrong type, or nothing when it fits. A settings
// patch passes on the parser's own error text. A channel must be a one-key map whose channel is a
// whole number from 1 to MAX_CHANNEL, so {"channel": 0} and {"channel": 1, "x": 1} both fail.
std::optional<std::string> check_type(const ArgSpec& spec, const base::Value& v) {
  switch (spec.type) {
    case ArgType::String:
      if (!v.is_string()) return "expected a string";
      break;
    case ArgType::Bool:
      if (!v.is_bool()) return "expected a boolean";
      break;
    case ArgType::UnsignedInt:
      if (!v.unsigned_integer()) return "expected an unsigned integer";
      break;
    case ArgType::StringList:
      if (!v.is_list()) return "expected a list of strings";
      for (const auto& item : v.as_list()) {
        if (!item.is_string()) return "expected a list of strings";
      }
      break;
    case ArgType::Object:
      if (!v.is_map()) return "expected an object";
      break;
    case ArgType::SettingsPatch:
      if (auto patch = parse_settings_patch(v); !patch) return patch.error();
      break;
    case ArgType::Channel: {
      const auto* n = v.is_map() && v.as_map().size() == 1 ? v.get("channel") : nullptr;
      const auto number = n != nullptr ? n->unsigned_integer() : std::nullopt;
      if (!number || *number == 0 || *number > MAX_CHANNEL) return "expected a channel";
      break;
    }
    case ArgType::Any:
      break;
  }
  return std::nullopt;
}

// Call is taken by value, so the coroutine owns the reply function after invoke_handler has
// returned. A refused call still replies, with the check's text, and the body never runs.
runtime::Task<void> run_task(App& app, const CommandSpec& spec, Call call) {
  Reply reply;
  if (auto problem = check_arguments(spec, call.args)) {
    reply = Reply::failure(base::Value(*problem));
  } else {
    reply = co_await spec.task(app, call);
  }
  call.reply(std::move(reply));
}

}  // namespace

void add_in_place(std::vector<CommandSpec>& table, std::string_view name, std::vector<ArgSpec> args,
                  std::function<Reply(App&, const Call&)> body) {
  table.push_back(CommandSpec{name, std::move(args), RunsAs::InPlace, std::move(body), {}});
}

void add_task(std::vector<CommandSpec>& table, std::string_view name, std::vector<ArgSpec> args,
              std::function<runtime::Task<Reply>(App&, Call)> body) {
  table.push_back(CommandSpec{name, std::move(args), RunsAs::Task, {}, std::move(body)});
}

// Dereferences without checking, so only call it on a value that passed the Channel check.
std::uint64_t channel_number(const base::Value& arg) {
  return *arg.get("channel")->unsigned_integer();
}

// The function-local static is built on the first call and shared by every later one.
std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Keys are checked in spec order, and the first failing key is the one reported. A value that is
// neither an object nor null is refused as a whole.
std::optional<std::string> check_arguments(const CommandSpec& spec, const base::Value& args) {
  auto refuse = [&](std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(spec.name) +
           "`: " + std::string(detail);
  };
  if (!args.is_map() && !args.is_null()) {
    return "invalid args for command `" + std::string(spec.name) + "`: expected an object";
  }
  for (const auto& arg : spec.args) {
    const base::Value* v = args.get(arg.key);
    // An optional argument that is missing or null is absent; a required null is a wrong type.
    if (arg.optional && (v == nullptr || v->is_null())) continue;
    if (v == nullptr) return refuse(arg.key, "missing required key `" + std::string(arg.key) + "`");
    if (auto problem = check_type(arg, *v)) return refuse(arg.key, *problem);
  }
  return std::nullopt;
}

// Answers false only when no row has this exact name.
bool invoke_handler(App& app, Call call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  if (spec->runs == RunsAs::InPlace) {
    if (auto problem = check_arguments(*spec, call.args)) {
      call.reply(Reply::failure(base::Value(*problem)));
    } else {
      call.reply(spec->in_place(app, call));
    }
    return true;
  }
  app.runtime().spawn(run_task(app, *spec, std::move(call)));
  return true;
}

}  // namespace quorvane::app
