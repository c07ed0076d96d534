// A zipped KiCad project folder, as a browser uploads it: unpacked into a fresh private folder,
// entry by entry, with every name confined to that folder and the sizes bounded.
#pragma once

#include <cstdint>
#include <filesystem>

namespace engine::server {

// Most entries and most unpacked bytes (all entries together) an archive may hold.
inline constexpr std::size_t MAX_ARCHIVE_ENTRIES = 5000;
inline constexpr std::uintmax_t MAX_ARCHIVE_BYTES = 500ull * 1024 * 1024;

// Unpacks `archive` into `folder` (created, must not exist) and returns what a generate request
// takes: the project file (.kicad_pro) when there is exactly one, else the schematic when there is
// exactly one. Names with "..", absolute names and drive letters are refused, as are archives
// beyond the limits. Throws InputError (with a hint) when the archive is no zip, breaks a rule or
// holds no project; the folder is removed then.
std::filesystem::path unpack_project_archive(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace engine::server
