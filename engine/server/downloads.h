// The files this service wrote in this session (workbooks and reports), handed out for download
// under ids of random digits. GET /download/ID serves only what is listed here: a client names
// an id, never a path, so nothing it sends reaches the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine::server {

// The route prefix of downloads; the id follows it.
inline constexpr const char* DOWNLOAD_ROUTE = "/download/";

struct Download {
  std::filesystem::path path;  // absolute
  std::string file_name;       // what the browser saves it as
  std::string content_type;
};

// Lists a file this service has just written and returns its id: 64 hex digits, the same id
// for the same path all session long.
std::string register_download(const std::filesystem::path& path);
// The listed file of this id; nullopt for an id never handed out.
std::optional<Download> find_download(std::string_view id);
// The page-relative address of a listed file: /download/ID (the access token goes with it).
std::string download_url(const std::string& id);

// The Content-Disposition value of an attachment named `name`: a plain ASCII fall-back name
// (quotes, back-slashes, controls and non-ASCII become "_") and the exact UTF-8 name.
std::string attachment_disposition(const std::string& name);

}  // namespace engine::server
