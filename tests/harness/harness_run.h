#pragma once

// The harness run once over a whole input: its lines in, its output and standard error out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_files.h"

namespace quorvane::test {

namespace fs = std::filesystem;

struct HarnessRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string err;

  // The reply line of request `id`.
  std::string reply(int id) const {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& l : lines) {
      if (l.starts_with(prefix)) return l;
    }
    return "";
  }
  bool has(std::string_view line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
};

class Harness : public ::testing::Test {
 protected:
  fs::path data() const { return root_ / "data"; }
  fs::path config() const { return root_ / "config"; }

  // `options` are added to the command line as they are (no quoting: tests pass plain words).
  HarnessRun run(const std::vector<std::string>& requests,
                 const std::vector<std::string>& options = {},
                 const char* program = QUORVANE_HARNESS) {
    std::string input;
    for (const auto& r : requests) input += r + "\n";
    write_text(root_ / "in.jsonl", input);
    std::string extra;
    for (const auto& o : options) extra += " '" + o + "'";
    const std::string cmd =
        std::string(program) + " --no-background --config-dir '" + config().string() +
        "' --data-dir '" + data().string() + "'" + extra + " < '" + (root_ / "in.jsonl").string() +
        "' > '" + (root_ / "out.jsonl").string() + "' 2> '" + (root_ / "err.txt").string() + "'";
    HarnessRun result;
    int status = std::system(cmd.c_str());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream out(read_text(root_ / "out.jsonl"));
    for (std::string line; std::getline(out, line);) result.lines.push_back(line);
    result.err = read_text(root_ / "err.txt");
    return result;
  }

  TempDir tmp_;
  const fs::path root_ = tmp_.path();
};

}  // namespace quorvane::test
