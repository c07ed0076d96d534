// Reader for KiCad project files (.kicad_pro, JSON): the project's schematic files, text
// variables and net classes, plus the whole document.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/models/circuit.h"

namespace engine::parser {

// The reader's error. Malformed JSON arrives as "JSON parse error: {e}" with the JSON reader's
// error nested as its cause (std::rethrow_if_nested).
class KicadProParseError : public std::exception {
 public:
  explicit KicadProParseError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Deeper nesting of arrays and objects is refused before the JSON is parsed.
inline constexpr std::size_t MAX_KICAD_PRO_DEPTH = 512;

// Reads a project file (UTF-8). A missing path raises engine::FileNotFoundError
// "File not found: {path}".
models::KicadProject parse_kicad_pro(const std::filesystem::path& filepath);

// The same from JSON text; `filename` names the project (its root schematic follows from it).
models::KicadProject parse_kicad_pro_text(std::string_view text, std::string_view filename = "");

}  // namespace engine::parser
