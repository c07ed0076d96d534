#include "engine/util/csv.h"

#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::util {
namespace {

[[noreturn]] void field_too_large(std::size_t limit) {
  throw CsvError("field larger than field limit (" + std::to_string(limit) + ")");
}

}  // namespace

bool CsvReader::next(std::vector<std::string>& row) {
  const std::size_t n = text_.size();
  if (pos_ >= n) return false;
  std::size_t cells = 0;
  // Reuses the strings already in `row` so that a long run of rows allocates little.
  auto new_cell = [&]() -> std::string& {
    if (cells == row.size()) row.emplace_back();
    std::string& c = row[cells++];
    c.clear();
    return c;
  };
  auto end_record = [&](std::size_t at) {
    // at points to '\r' or '\n'
    if (text_[at] == '\r' && at + 1 < n && text_[at + 1] == '\n') ++at;
    pos_ = at + 1;
    ++line_;
  };

  const char* d = text_.data();
  std::size_t i = pos_;
  // An empty line is an empty row.
  if (d[i] == '\n' || d[i] == '\r') {
    row.clear();
    end_record(i);
    return true;
  }
  while (true) {
    std::string& cell = new_cell();
    if (i < n && d[i] == '"') {
      ++i;
      // Quoted section: delimiters and line breaks are text, "" is one quote.
      while (true) {
        std::size_t start = i;
        while (i < n && d[i] != '"') {
          if (d[i] == '\n' || (d[i] == '\r' && !(i + 1 < n && d[i + 1] == '\n'))) ++line_;
          ++i;
        }
        cell.append(d + start, i - start);
        if (cell.size() > field_limit_) field_too_large(field_limit_);
        if (i >= n) break;  // unterminated: the cell runs to the end
        if (i + 1 < n && d[i + 1] == '"') {
          cell.push_back('"');
          i += 2;
          continue;
        }
        ++i;  // closing quote
        break;
      }
    }
    // Unquoted text (or text after a closing quote): quotes are plain characters here.
    std::size_t start = i;
    while (i < n && d[i] != delimiter_ && d[i] != '\n' && d[i] != '\r') ++i;
    cell.append(d + start, i - start);
    if (cell.size() > field_limit_) field_too_large(field_limit_);
    if (i >= n) {
      pos_ = n;
      ++line_;
      break;
    }
    if (d[i] == delimiter_) {
      ++i;
      if (i >= n) {  // a trailing delimiter still opens an (empty) last cell
        new_cell();
        pos_ = n;
        ++line_;
        break;
      }
      continue;
    }
    end_record(i);
    break;
  }
  row.resize(cells);
  return true;
}

std::vector<std::vector<std::string>> parse_csv(std::string_view text, char delimiter, std::size_t field_limit) {
  std::vector<std::vector<std::string>> rows;
  CsvReader reader(text, delimiter, field_limit);
  std::vector<std::string> row;
  while (reader.next(row)) rows.push_back(row);
  return rows;
}

std::string decode_utf8_or_latin1(std::string bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    bytes.erase(0, 3);
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::string text = decode_utf8_or_latin1(read_file(path));
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace engine::util
