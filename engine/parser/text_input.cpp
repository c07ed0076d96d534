/*
 * Turns the raw bytes of a table file into text with LF line ends, picking among candidate
 * decodings by how well each one's header row scores against the column aliases. read_table_file
 * only adds the disk read, so both entry points share one decision. The comparison works on a
 * normalized prefix of each candidate, and only the winner is normalized in full.
 */
#include "engine/parser/text_input.h"

#include "engine/util/encoding.h"
#include "engine/util/file.h"

namespace engine::parser {
namespace {

// Readings compared by their header; the rest of the ranking is the decoder's.
constexpr std::size_t READINGS_COMPARED = 4;
constexpr std::size_t HEADER_SAMPLE_BYTES = 65536;

}  // namespace

TextInput decode_table_bytes(std::string_view bytes, const AliasTable& aliases, std::string_view required_field) {
  std::vector<util::DecodedText> readings = util::candidate_decodings(bytes);
  std::size_t chosen = 0;
  if (readings.size() > 1) {
    int best = -1;
    for (std::size_t i = 0; i < readings.size() && i < READINGS_COMPARED; ++i) {
      // The header lies in the first rows: a prefix is enough to compare readings.
      std::string_view text = readings[i].text;
      if (text.size() > HEADER_SAMPLE_BYTES) {
        // The cut falls on the last line break at or before the limit, so no row is split; without
        // such a break the sample is exactly 65536 bytes.
        const std::size_t cut = text.rfind('\n', HEADER_SAMPLE_BYTES);
        text = text.substr(0, cut == std::string_view::npos ? HEADER_SAMPLE_BYTES : cut);
      }
      const int score = find_header_row(util::normalize_newlines(std::string(text)), aliases, required_field).score;
      // Strictly greater: on a tie the earlier candidate stays, which keeps the decoder's ranking.
      if (score > best) {
        best = score;
        chosen = i;
      }
    }
  }
  util::DecodedText& r = readings[chosen];
  return TextInput{util::normalize_newlines(std::move(r.text)), std::move(r.encoding), r.guessed};
}

TextInput read_table_file(const std::filesystem::path& path, const AliasTable& aliases,
                          std::string_view required_field) {
  return decode_table_bytes(util::read_file(path), aliases, required_field);
}

std::string guessed_encoding_warning() {
  return "The file's text encoding was not recognised (not UTF-8, UTF-16, Shift_JIS, EUC-JP, GB18030 or Big5); "
         "it was read as Latin-1. If names read wrongly, save the file as UTF-8 and read it again.";
}

}  // namespace engine::parser
