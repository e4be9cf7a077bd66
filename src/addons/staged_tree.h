#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace quorvane::addons {

// The `new` folder of an add-on's staging folder, where the next version of the add-on is built
// before the swap. It makes nothing but folders (0755) and regular files (0644), the umask
// applying to both, and never an archive's modes or links; every name is looked up from the
// opened `new` folder with O_NOFOLLOW, one plain part at a time, so nothing it writes can land
// outside it, even when a link is put into the tree while it is being built. Parts are the plain
// names `split_safe_path` gives.
class StagedTree {
 public:
  // Creates `staging` (its parent must exist) and `staging/new`, each unless it is already a
  // folder, and opens `new`.
  static std::expected<StagedTree, std::string> create(const std::filesystem::path& staging);

  // Creates the folder and the missing folders above it.
  std::expected<void, std::string> make_folder(std::span<const std::string> parts);
  // Creates the missing folders above the file and the file itself, emptying one that exists;
  // answers it opened for writing.
  std::expected<base::UniqueFd, std::string> create_file(std::span<const std::string> parts);
  // Whether `name` directly inside `new` is a folder (a link is not one).
  bool has_folder(const std::string& name) const;
  // `create_file`, then the whole content.
  std::expected<void, std::string> write_file(std::span<const std::string> parts,
                                              std::string_view content);

 private:
  explicit StagedTree(base::UniqueFd root) : root_(std::move(root)) {}
  // The folder of `parts`, created where missing; the last folder opened is kept, since the
  // entries of one folder mostly come one after another.
  std::expected<int, std::string> folder(std::span<const std::string> parts);

  base::UniqueFd root_;
  std::vector<std::string> cached_parts_;
  base::UniqueFd cached_;
};

}  // namespace quorvane::addons
