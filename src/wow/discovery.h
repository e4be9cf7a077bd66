#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding the game's install folder. The game runs under Wine: a Windows path "X:\a\b" names
// <wine prefix>/dosdevices/x:/a/b.
namespace quorvane::wow {

// The game folder proper (the one holding WTF/Account) for a folder the player chose at any of
// the usual depths: the publisher's "World of Warcraft" folder, the game's folder (or one of its
// "_forever…_" sub-folders), or its WTF folder. None when the folder fits no rule.
// Folder inspection starts here: a folder without a result is not a game folder.
std::optional<std::filesystem::path> resolve_game_dir(const std::filesystem::path& chosen);

// Appends to `out` the texts found in protocol-buffer data read without a schema, and answers
// whether the bytes were well-formed. Texts found before a malformed spot stay in `out`.
bool collect_protobuf_strings(std::string_view bytes, std::size_t depth,
                              std::vector<std::string>& out);

// Where the search looks; `search_from_environment` fills it from ProgramData, WINEPREFIX and
// HOME.
struct InstallSearch {
  // The ProgramData variable as given; "C:\ProgramData" when unset.
  std::optional<std::string> program_data;
  // The Wine prefix whose dosdevices folder maps drive letters; none means Windows paths can't
  // be mapped and are skipped.
  std::optional<std::filesystem::path> wine_prefix;
};
InstallSearch search_from_environment();

// The POSIX path for a Windows path ("C:\Games" or "c:/Games") through the prefix's dosdevices,
// a POSIX path as it is; none for anything else or when there is no prefix.
std::optional<std::filesystem::path> host_path(std::string_view path,
                                               const std::optional<std::filesystem::path>& prefix);

// The detected game folders as texts, each once: install paths from the Battle.net agent's
// product.db first, then the usual install places on drives C to H. Blocking.
std::vector<std::string> find_wow_installs(const InstallSearch& search);
std::vector<std::string> find_wow_installs();

}  // namespace quorvane::wow
