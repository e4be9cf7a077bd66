/*
 * Restarts the program in place. It finds the running binary through /proc/self/exe, reads the
 * original arguments from /proc/self/cmdline and execs the binary with them. It returns an error
 * sentence only when a step fails.
 */
#include "updates/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"

namespace quorvane::updates {

namespace {

constexpr std::string_view DELETED_MARK = " (deleted)";
constexpr std::size_t MAX_CMDLINE_BYTES = 1 << 20;

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

std::filesystem::path program_path_from_link(std::string_view link_text) {
  // Linux appends " (deleted)" to the link once the running file has been replaced; stripping it
  // gives the path of the new file.
  if (link_text.ends_with(DELETED_MARK)) link_text.remove_suffix(DELETED_MARK.size());
  return std::filesystem::path(link_text);
}

// Arguments are NUL-terminated, so the last NUL ends the loop without adding an empty argument.
std::vector<std::string> split_cmdline(std::string_view cmdline) {
  std::vector<std::string> args;
  while (!cmdline.empty()) {
    std::size_t end = cmdline.find('\0');
    args.emplace_back(cmdline.substr(0, end));
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  return args;
}

std::expected<std::filesystem::path, std::string> running_program_path() {
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error("cannot find the running program", ec.value()));
  return program_path_from_link(link.native());
}

std::string restart_in_place() {
  auto program = running_program_path();
  if (!program) return program.error();
  // Reads at most MAX_CMDLINE_BYTES (1 MiB) of arguments.
  auto cmdline = base::read_file("/proc/self/cmdline", MAX_CMDLINE_BYTES);
  if (!cmdline) return "cannot read the program's arguments: " + cmdline.error();
  std::vector<std::string> args = split_cmdline(*cmdline);
  // An empty command line still needs argv[0], so the program path stands in.
  if (args.empty()) args.push_back(program->native());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program->c_str(), argv.data());
  // execv returns only on failure, so errno here holds its reason.
  return os_error("cannot start " + program->native(), errno);
}

}  // namespace quorvane::updates
