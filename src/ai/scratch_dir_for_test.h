#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_files.h"

// Helpers for the assistant's tests: a scratch folder per test, file bytes and permissions.
namespace quorvane::ai::testing {

using ScratchDir = test::TempDir;
using test::read_text;
using test::write_text;

inline unsigned permission_bits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace quorvane::ai::testing
