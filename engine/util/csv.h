// CSV as design tools export it: cells separated by a chosen delimiter, double quotes around
// cells that hold delimiters, line breaks or doubled quotes; and the decoding of exported files,
// which arrive as UTF-8 (often with a byte-order mark) or, from older tools, as Latin-1.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine::util {

// A CSV text that cannot be split into rows (a cell beyond the field limit).
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest cell accepted, in bytes: far beyond any real BOM or netlist cell, and a bound on what a
// hostile file can make one cell hold.
inline constexpr std::size_t CSV_FIELD_LIMIT = 131072;

// Reads one row at a time, so a very large file is never held twice in memory.
// Rules: a record ends at LF, CR LF or CR outside quotes; an empty line is an empty row; a quote
// at the start of a cell opens a quoted section in which delimiters and line breaks are text and
// "" is one quote; text after the closing quote is kept; a quote inside an unquoted cell is text;
// an unterminated quoted cell runs to the end of the text.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text, char delimiter = ',', std::size_t field_limit = CSV_FIELD_LIMIT);

  // Fills `row` with the next record's cells and returns true, or returns false at the end.
  // Throws CsvError for a cell longer than the field limit.
  bool next(std::vector<std::string>& row);
  // The same cells as views, valid until the next call: into the text where a cell is written
  // as it reads (most cells), else into the reader's own buffer. Readers of large files use it
  // to copy only the cells they keep.
  bool next(std::vector<std::string_view>& row);
  // 1-based number of the line on which the last returned record ended.
  std::size_t line_number() const { return line_; }

 private:
  // A cell rebuilt in buffer_ (doubled quotes, text after a closing quote).
  struct Rebuilt {
    std::size_t cell;
    std::size_t offset;
    std::size_t size;
  };
  // From just after an opening quote or a doubled quote: the position of the next quote (or
  // the end), counting the line breaks on the way.
  std::size_t quoted_run_end(std::size_t i);

  std::string_view text_;
  char delimiter_;
  std::size_t field_limit_;
  std::size_t pos_ = 0;
  std::size_t line_ = 0;
  // Bytes that end an unquoted cell: the delimiter, LF and CR.
  bool stops_[256] = {};
  std::string buffer_;
  std::vector<Rebuilt> rebuilt_;
  std::vector<std::string_view> views_;  // for the std::string form of next()
};

// Every row of `text` (convenience for small texts).
std::vector<std::vector<std::string>> parse_csv(std::string_view text, char delimiter = ',',
                                                std::size_t field_limit = CSV_FIELD_LIMIT);

// Bytes of an exported text file as UTF-8: a leading UTF-8 byte-order mark is removed; bytes that
// are not well-formed UTF-8 are taken as Latin-1 and converted. Line breaks are kept as they are.
std::string decode_utf8_or_latin1(std::string bytes);

// The file as decoded text (decode_utf8_or_latin1), with CR LF and lone CR turned into LF as a
// text-mode read does. Throws engine::FileNotFoundError ("File not found: {path}") when it does
// not exist and std::runtime_error when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace engine::util
