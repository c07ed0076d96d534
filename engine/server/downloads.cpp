/*
 * Keeps an in-memory list of files under random ids and builds the address and header text that go
 * with a download. register_download fills both maps of one process-wide registry, and
 * find_download reads only the one keyed by id. Both take the same mutex, so a reader never sees a
 * half-made entry. Nothing is ever removed, so an id stays good until the process ends.
 */
#include "engine/server/downloads.h"

#include <map>
#include <mutex>

#include "engine/server/http.h"
#include "engine/util/text.h"

namespace engine::server {

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparator lets find_download search with a string_view without first building
  // a string.
  std::map<std::string, Download, std::less<>> by_id;
  std::map<std::string, std::string> id_by_path;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string content_type_of(const fs::path& path) {
  std::string ext = util::to_lower_ascii(path.extension().string());
  if (ext == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (ext == ".md") return "text/markdown; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

std::string register_download(const fs::path& path) {
  fs::path abs = path.is_absolute() ? path : fs::absolute(path);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Paths are matched as text, and a known one gets its old id back, so its address stays the same
  // when the file is written again.
  if (auto it = r.id_by_path.find(abs.string()); it != r.id_by_path.end()) return it->second;
  std::string id = make_access_token();
  r.by_id[id] = Download{abs, abs.filename().string(), content_type_of(abs)};
  r.id_by_path[abs.string()] = id;
  return id;
}

std::optional<Download> find_download(std::string_view id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.by_id.find(id);
  if (it == r.by_id.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

std::string download_url(const std::string& id) { return std::string(DOWNLOAD_ROUTE) + id; }

std::string attachment_disposition(const std::string& name) {
  std::string plain;
  std::string encoded;
  static constexpr char HEX[] = "0123456789ABCDEF";
  // Works byte by byte, so "é.md" (C3 A9 for the é) gives "__.md" as the plain name and
  // "%C3%A9.md" as the encoded one. The bytes must be unsigned: C3 >> 4 is then 12, a valid index
  // into HEX.
  for (unsigned char c : name) {
    bool safe_plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    plain.push_back(safe_plain ? static_cast<char>(c) : '_');
    // RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ stay; everything else is %XX.
    bool attr = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (attr) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(HEX[c >> 4]);
      encoded.push_back(HEX[c & 15]);
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace engine::server
