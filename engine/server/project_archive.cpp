/*
 * Turns an uploaded zip into a folder on disk and picks the one file in it that a generate request
 * should take. The folder is created first, then unpack writes the entries one at a time, passing
 * each name through confined before it touches the disk. Afterwards files_with searches the result
 * for project files and, failing those, schematics. Whatever goes wrong after the folder exists,
 * it is removed again and the error goes on to the caller.
 */
#include "engine/server/project_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/util/text.h"

namespace engine::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* ZIP_HINT = "Zip the KiCad project folder (with its .kicad_pro and .kicad_sch files) and upload it again";

// zip_discard closes the archive without writing anything back, which suits one opened for
// reading.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The entry's name as a relative path inside the folder, or empty when it would leave it.
fs::path confined(std::string name) {
  // Backslashes become slashes first, so that "a\..\b" is split into the same parts as "a/../b".
  for (char& c : name)
    if (c == '\\') c = '/';
  // The colon test catches drive letters: "C:\x" has become "C:/x" by now.
  if (name.empty() || name[0] == '/' || (name.size() > 1 && name[1] == ':')) return {};
  fs::path out;
  std::size_t from = 0;
  while (from <= name.size()) {
    std::size_t cut = name.find('/', from);
    std::string part = name.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    // Any ".." is refused, even in "a/../b", which would stay inside. Empty and "." parts are just
    // dropped: "a/./b//c.txt" gives "a/b/c.txt".
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (part.find('\0') != std::string::npos) return {};
      out /= part;
    }
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  return out;
}

[[noreturn]] void refuse(const fs::path& archive, const std::string& why) {
  throw InputError("Cannot unpack " + archive.filename().string() + ": " + why, "", ZIP_HINT);
}

void unpack(const fs::path& archive, const fs::path& folder) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  if (!z) refuse(archive, "it is not a zip archive");
  zip_int64_t entries = zip_get_num_entries(z.get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > MAX_ARCHIVE_ENTRIES)
    refuse(archive, "it holds more than " + std::to_string(MAX_ARCHIVE_ENTRIES) + " files");
  // Counts the bytes really unpacked, over all entries together, so the limit does not depend on
  // the sizes the archive declares.
  std::uintmax_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw == nullptr) refuse(archive, "an entry has no name");
    std::string name = raw;
    bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    fs::path rel = confined(name);
    if (rel.empty()) {
      // These two names mean the folder itself, so confined leaves nothing of them; they are
      // harmless and skipped instead of refused.
      if (is_dir && (name == "/" || name == "./")) continue;
      refuse(archive, "the entry \"" + name + "\" points outside its folder");
    }
    fs::path target = folder / rel;
    if (is_dir) {
      fs::create_directories(target);
      continue;
    }
    // An archive may list a file without an entry for its directory, so the parents are made here.
    fs::create_directories(target.parent_path());
    zip_file_t* f = zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr) refuse(archive, "the entry \"" + name + "\" cannot be read");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    bool ok = static_cast<bool>(out);
    while (ok) {
      zip_int64_t n = zip_fread(f, buffer.data(), buffer.size());
      if (n < 0) {
        // f is a plain pointer and refuse throws, so it has to be closed by hand first.
        zip_fclose(f);
        refuse(archive, "the entry \"" + name + "\" is damaged");
      }
      if (n == 0) break;
      total += static_cast<std::uintmax_t>(n);
      // Tested before the write, so the block that crosses the limit never reaches the disk. The
      // shift turns bytes into the 500 MB of the message.
      if (total > MAX_ARCHIVE_BYTES) {
        zip_fclose(f);
        refuse(archive, "it unpacks to more than " + std::to_string(MAX_ARCHIVE_BYTES >> 20) + " MB");
      }
      ok = static_cast<bool>(out.write(buffer.data(), n));
    }
    zip_fclose(f);
    if (!ok) throw OutputError("Cannot write " + target.string(), "", "Check the free space of the home folder");
  }
}

// The files below `folder` whose extension is `ext` (lower case), shallowest first.
std::vector<fs::path> files_with(const fs::path& folder, const std::string& ext) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (name.rfind("._", 0) == 0) continue;  // archive tools' resource-fork shadows
    if (entry.path().string().find("/__MACOSX/") != std::string::npos) continue;
    // Lower-casing the extension lets "BOARD.KICAD_PRO" match as well.
    if (util::to_lower_ascii(entry.path().extension().string()) == ext) found.push_back(entry.path());
  }
  return found;
}

}  // namespace

fs::path unpack_project_archive(const fs::path& archive, const fs::path& folder) {
  // mkdir fails when the folder already exists, and this throw lies outside the try block, so the
  // clean-up below never deletes a folder that this call did not create. Mode 0700 keeps other
  // users out.
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw OutputError("Cannot create " + folder.string() + ": " + std::strerror(errno), "",
                      "Check the free space and permissions of the home folder");
  try {
    unpack(archive, folder);
    std::vector<fs::path> projects = files_with(folder, ".kicad_pro");
    // A single project wins however many schematics lie beside it. Without a project, a single
    // schematic will do; several are refused, since nothing tells which is the root.
    if (projects.size() == 1) return projects.front();
    std::vector<fs::path> schematics = files_with(folder, ".kicad_sch");
    if (projects.empty() && schematics.size() == 1) return schematics.front();
    if (projects.empty() && schematics.size() > 1)
      refuse(archive, "it holds " + std::to_string(schematics.size()) +
                          " schematics and no project file (.kicad_pro) that says which is the root sheet");
    if (projects.size() > 1)
      refuse(archive, "it holds " + std::to_string(projects.size()) + " KiCad projects; zip one project folder");
    refuse(archive, "it holds no KiCad project (.kicad_pro) or schematic (.kicad_sch)");
  } catch (...) {
    // The error_code form keeps a failed removal from throwing in place of the original error.
    std::error_code ec;
    fs::remove_all(folder, ec);
    throw;
  }
}

}  // namespace engine::server
