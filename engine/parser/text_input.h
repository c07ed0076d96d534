// The text of a BOM or netlist file as the readers see it: decoded from whatever encoding it was
// saved in, with line breaks as LF. When the bytes read plausibly in several code pages (short
// Japanese or Chinese files give ICU little to go on), the reading whose header matches the most
// known column names wins: a header in the right code page spells "数量" or "位号", the others
// spell nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/parser/column_aliases.h"

namespace engine::parser {

struct TextInput {
  std::string text;
  std::string encoding;  // "UTF-8", "Shift_JIS", ... (engine/util/encoding)
  bool guessed = false;  // taken as Latin-1 because nothing else fitted
};

// `required_field` as for find_header_row. Throws engine::FileNotFoundError for a missing file.
TextInput read_table_file(const std::filesystem::path& path, const AliasTable& aliases,
                          std::string_view required_field);
TextInput decode_table_bytes(std::string_view bytes, const AliasTable& aliases, std::string_view required_field);

// The warning a reader gives for a guessed encoding.
std::string guessed_encoding_warning();

}  // namespace engine::parser
