#include "ai/file_bytes.h"

#include "base/files.h"

namespace quorvane::ai {
namespace {

// The key store and the link file hold a few short texts; the bound only stops a stray large file.
constexpr std::size_t MAX_STATE_FILE_BYTES = std::size_t{1} << 20;

FileBytes failed(const std::filesystem::path& path, const base::ReadError& error) {
  return FileBytes{.state = FileState::Failed, .error = path.string() + ": " + error.text};
}

}  // namespace

FileBytes read_file_bytes(const std::filesystem::path& path) {
  // These files live in our own data folder, where nothing is a link.
  auto file = base::open_to_read(path, MAX_STATE_FILE_BYTES, base::FinalLink::Refuse);
  if (!file) {
    // A missing parent folder, or a parent that is a plain file, also means there is no file.
    if (file.error().kind == base::ReadError::Kind::Missing) return FileBytes{};
    return failed(path, file.error());
  }
  auto bytes = base::read_to_end(*file, MAX_STATE_FILE_BYTES);
  if (!bytes) return failed(path, bytes.error());
  return FileBytes{.state = FileState::Read, .bytes = std::move(*bytes)};
}

}  // namespace quorvane::ai
