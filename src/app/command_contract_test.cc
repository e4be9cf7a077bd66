// The pages and the dispatcher share one list of commands, pages/shared/commands.json: the
// page tests hold the api to it and this test holds the command table to it, so neither side
// can rename a command or change an argument without the other noticing.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "app/dispatcher.h"
#include "base/json.h"

namespace quorvane::app {
namespace {

// One argument as commands.json lists it. `optional` is true only when the entry has "optional":
// true.
struct ContractArg {
  std::string key;
  ArgType type;
  bool optional = false;
};

struct ContractCommand {
  std::vector<ContractArg> args;
  // An entry without a boolean "built" counts as built.
  bool built = true;
};

// The contract's type words and their `ArgType`. Both lookups search this list, so a missing type
// fails loading and prints as "?".
constexpr std::pair<std::string_view, ArgType> TYPE_NAMES[] = {
    {"string", ArgType::String},
    {"boolean", ArgType::Bool},
    {"unsigned", ArgType::UnsignedInt},
    {"string-list", ArgType::StringList},
    {"object", ArgType::Object},
    {"any", ArgType::Any},
    {"settings-patch", ArgType::SettingsPatch},
    {"channel", ArgType::Channel},
};

std::optional<ArgType> type_named(std::string_view name) {
  for (const auto& [text, type] : TYPE_NAMES) {
    if (text == name) return type;
  }
  return std::nullopt;
}

std::string_view type_name(ArgType type) {
  for (const auto& [text, t] : TYPE_NAMES) {
    if (t == type) return text;
  }
  return "?";
}

// Produces "key:type? " per argument, with the "?" only when optional. Since it is compared as a
// string, the argument order matters, which is why `by_key` sorts first.
std::string describe(const std::vector<ContractArg>& args) {
  std::string out;
  for (const auto& arg : args) {
    out += std::string(arg.key) + ":" + std::string(type_name(arg.type)) +
           (arg.optional ? "?" : "") + " ";
  }
  return out;
}

// Reads the contract; every malformed entry is a test failure of its own.
std::map<std::string, ContractCommand> load_contract() {
  std::ifstream in(QUORVANE_SOURCE_DIR "/pages/shared/commands.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto doc = base::parse_json(text.str());
  std::map<std::string, ContractCommand> contract;
  if (!doc) {
    ADD_FAILURE() << "commands.json: " << doc.error();
    return contract;
  }
  const base::List* commands = doc->get_list("commands");
  if (commands == nullptr) {
    ADD_FAILURE() << "commands.json has no command list";
    return contract;
  }
  for (const auto& entry : *commands) {
    const base::String* name = entry.get_string("name");
    const base::List* args = entry.get_list("args");
    if (name == nullptr || args == nullptr) {
      ADD_FAILURE() << "a command without a name or an argument list";
      continue;
    }
    ContractCommand command;
    // A "built" value that is not a boolean is ignored, and the default true stays.
    if (const base::Value* built = entry.get("built"); built && built->is_bool()) {
      command.built = built->as_bool();
    }
    for (const auto& arg : *args) {
      const base::String* key = arg.get_string("key");
      const base::String* type = arg.get_string("type");
      // An unknown type word gives nullopt, so that argument is reported and left out of the
      // command.
      auto arg_type = type ? type_named(*type) : std::nullopt;
      if (key == nullptr || !arg_type) {
        ADD_FAILURE() << *name << ": an argument without a key or a known type";
        continue;
      }
      const base::Value* optional = arg.get("optional");
      // A non-boolean "optional" counts as false.
      command.args.push_back({std::string(*key), *arg_type,
                              optional != nullptr && optional->is_bool() && optional->as_bool()});
    }
    // For a name listed twice, the first entry is kept and the second is reported.
    if (!contract.emplace(*name, std::move(command)).second) {
      ADD_FAILURE() << *name << " is in the contract twice";
    }
  }
  return contract;
}

TEST(CommandContract, TheCommandTableMatchesThePagesContract) {
  const auto contract = load_contract();
  // The command count is pinned, so adding or removing a command means updating this number.
  ASSERT_EQ(contract.size(), 47u);

  std::set<std::string> in_table;
  for (const CommandSpec& spec : command_table()) {
    const std::string name(spec.name);
    EXPECT_TRUE(in_table.insert(name).second) << name << " is in the table twice";
    auto it = contract.find(name);
    if (it == contract.end()) {
      ADD_FAILURE() << name << " is not in pages/shared/commands.json";
      continue;
    }
    EXPECT_TRUE(it->second.built) << name << " is built but the contract says it is not";
    std::vector<ContractArg> table_args;
    for (const ArgSpec& arg : spec.args) {
      table_args.push_back({std::string(arg.key), arg.type, arg.optional});
    }
    auto by_key = [](std::vector<ContractArg> args) {
      // Sorting by key lets the table and the contract list arguments in any order. Keys, types
      // and optional flags must still match one to one.
      std::ranges::sort(args, {}, &ContractArg::key);
      return describe(args);
    };
    EXPECT_EQ(by_key(table_args), by_key(it->second.args)) << "arguments of " << name;
  }

  // The reverse check: a command in the contract but missing from the table passes only when it is
  // marked not built.
  for (const auto& [name, command] : contract) {
    if (in_table.contains(name)) continue;
    EXPECT_FALSE(command.built) << name << " is in the contract but not in the command table; "
                                << "mark it \"built\": false until it is";
  }
}

}  // namespace
}  // namespace quorvane::app
