#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The exchange of an add-on's live folder for the one built in its staging folder, and the repair
// of an exchange that was cut short. Folders, with AddOns the game's add-on folder:
//   <AddOns>/<folder>                 the live add-on folder the game loads
//   <AddOns>/.quorvane-install-<id>   the staging folder (staging.h)
//   <staging>/new/<folder>            the new add-on folder, built complete before the swap
//   <staging>/old                     the previous live folder, moved here by the swap
//   <staging>/swapping                an empty marker that exists while a swap is under way
//
// What survives what: the staged tree is flushed to disk (syncfs) before the marker is made, and
// the marker and each rename are followed by an fsync of the folders they changed, so on disk the
// steps happen in order. After a crash of the program at any moment, and after a power loss or a
// system crash on a file system that honours fsync (ext4, xfs, btrfs), what is left is a prefix
// of the steps, and `recover_interrupted_swap` turns every prefix into exactly the old or exactly
// the new add-on folder: the live folder is absent only between the two renames, and then `old`
// is its only copy and is put back. The previous version is deleted only by a recovery that finds
// the live folder present. Nothing here is atomic for the game, which may see the folder missing
// for the moment between the renames.
//
// Both functions block on the disk; callers run them on the blocking pool, one at a time for the
// add-on folders (the install lock). Nothing is deleted through a link.
namespace quorvane::addons {

// renameat(2), or a stand-in that tests make fail.
using RenameAt = int (*)(int from_dir, const char* from, int to_dir, const char* to);

// Flushes the staged tree, marks the swap, moves the live folder (when there is one) to `old`,
// moves `new/<folder>` in and removes the marker. `staging` is a folder inside `addons`. Texts:
// "mark: …", "move {folder} aside: …", "move the new {folder} in: …"; a marker that cannot be
// removed is written to standard error and is no failure. A failure leaves the marker, and the
// recovery that follows every job puts the previous folder back when the live one is gone.
std::expected<void, std::string> swap_addon_folder(const std::filesystem::path& addons,
                                                   const std::filesystem::path& staging,
                                                   std::string_view folder,
                                                   RenameAt rename = ::renameat);

// Brings the add-on folder back to one whole version and removes the staging folder: when the
// live folder is absent and `old` exists, `old` is moved back (marker or not: it is then the only
// copy), and "addons: put back the earlier {folder}" is written to standard error. A failed put
// back answers "put back {folder}: …; kept {staging}" and keeps everything for the next attempt;
// a staging folder that cannot be removed answers "couldn't remove {staging}: …". No staging
// folder is success.
std::expected<void, std::string> recover_interrupted_swap(const std::filesystem::path& addons,
                                                          const std::filesystem::path& staging,
                                                          std::string_view folder,
                                                          RenameAt rename = ::renameat);

}  // namespace quorvane::addons
