/*
 * Opens an in-memory zip with libzip and checks its entry names against the stored names that
 * stored_entries reads from the same bytes. It then answers entry facts and streaming readers by
 * index. open builds the library archive over a borrowed buffer and refuses it when the entry
 * counts or any name disagree. On success it keeps the stored names, which entry later hands out.
 * Every libzip handle sits in a unique_ptr whose deleter releases it, so each early return frees
 * what was made so far.
 */
#include "addons/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <utility>

#include "addons/central_directory.h"

namespace quorvane::addons {
namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ErrorFini {
  void operator()(zip_error_t* error) const { zip_error_fini(error); }
};

std::string error_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

// What the library reports for a stored name: in-name NUL bytes become spaces.
std::string as_library_reads(std::string name) {
  std::replace(name.begin(), name.end(), '\0', ' ');
  return name;
}

}  // namespace

void ZipArchive::Closer::operator()(zip* archive) const {
  // Read-only: nothing to write back.
  zip_discard(archive);
}

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // Finishes the error on every return path, after its message has been copied into the returned
  // string.
  std::unique_ptr<zip_error_t, ErrorFini> error_owner(&error);

  std::unique_ptr<zip_source_t, SourceFree> source(
      zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
  if (!source) return std::unexpected(error_text(&error));
  std::unique_ptr<zip, Closer> archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
  // Until zip_open_from_source succeeds the source is still ours, so on this failure the
  // unique_ptr frees it.
  if (!archive) return std::unexpected(error_text(&error));
  // The archive owns the source from here on.
  source.release();

  auto stored = stored_entries(bytes);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // A negative count is the library's own failure. A different count means the two readers
  // disagree on the archive, so pairing entries by index would be meaningless.
  if (count < 0 || static_cast<std::uint64_t>(count) != stored->size()) {
    return std::unexpected("the central directory holds " + std::to_string(stored->size()) +
                           " entries, the zip library read " + std::to_string(count));
  }
  std::vector<std::string> names;
  names.reserve(stored->size());
  for (zip_uint64_t i = 0; i < stored->size(); ++i) {
    StoredEntry& entry = (*stored)[i];
    const char* read = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (read == nullptr) return std::unexpected(zip_strerror(archive.get()));
    // The library reports a Unicode Path field's name in place of the stored one, even raw, and
    // keeps the stored one when the field is not that name's; either pairs its entry with ours.
    if (read != as_library_reads(entry.name) && read != entry.unicode_path) {
      return std::unexpected("entry " + std::to_string(i) + " has two different names");
    }
    // The stored bytes, not the name the library reported, are what entry() later answers as
    // stored_name.
    names.push_back(std::move(entry.name));
  }
  return ZipArchive(std::move(archive), std::move(names));
}

std::expected<ZipArchive::Entry, std::string> ZipArchive::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (index >= names_.size() || zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    return std::unexpected(zip_strerror(archive_.get()));
  }
  Entry entry{.stored_name = names_[index], .size = stat.size, .unix_mode = std::nullopt};
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) != 0) {
    return std::unexpected(zip_strerror(archive_.get()));
  }
  // The Unix mode sits in the upper 16 bits of the external attributes, so a mode set as 0100644
  // << 16 comes back as 0100644. Other systems leave unix_mode empty.
  if (system == ZIP_OPSYS_UNIX) entry.unix_mode = attributes >> 16;
  return entry;
}

void ZipArchive::Reader::Closer::operator()(zip_file* file) const {
  zip_fclose(file);
}

std::expected<ZipArchive::Reader, std::string> ZipArchive::open_entry(std::uint64_t index) const {
  // Flags 0 open the entry for decompressed reading. On failure the message is the archive's last
  // error.
  std::unique_ptr<zip_file, Reader::Closer> file(zip_fopen_index(archive_.get(), index, 0));
  if (!file) return std::unexpected(zip_strerror(archive_.get()));
  return Reader(std::move(file));
}

std::expected<std::size_t, std::string> ZipArchive::Reader::read(std::span<char> buffer) {
  const zip_int64_t got = zip_fread(file_.get(), buffer.data(), buffer.size());
  if (got < 0) return std::unexpected(zip_file_strerror(file_.get()));
  return static_cast<std::size_t>(got);
}

}  // namespace quorvane::addons
