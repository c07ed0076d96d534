#include "engine/util/csv.h"

#include <algorithm>
#include <cstring>

#include "engine/util/encoding.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::util {
namespace {

[[noreturn]] void field_too_large(std::size_t limit) {
  throw CsvError("field larger than field limit (" + std::to_string(limit) + ")");
}

}  // namespace

CsvReader::CsvReader(std::string_view text, char delimiter, std::size_t field_limit)
    : text_(text), delimiter_(delimiter), field_limit_(field_limit) {
  stops_[static_cast<unsigned char>(delimiter)] = true;
  stops_[static_cast<unsigned char>('\n')] = true;
  stops_[static_cast<unsigned char>('\r')] = true;
}

std::size_t CsvReader::quoted_run_end(std::size_t i) {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  const void* quote = std::memchr(d + i, '"', n - i);
  const std::size_t end = quote == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(quote) - d);
  // A line ends at LF, or at a CR not followed by LF; both are rare inside cells.
  line_ += static_cast<std::size_t>(std::count(d + i, d + end, '\n'));
  if (std::memchr(d + i, '\r', end - i) != nullptr)
    for (std::size_t k = i; k < end; ++k)
      if (d[k] == '\r' && !(k + 1 < n && d[k + 1] == '\n')) ++line_;
  return end;
}

bool CsvReader::next(std::vector<std::string_view>& row) {
  const std::size_t n = text_.size();
  if (pos_ >= n) return false;
  row.clear();
  buffer_.clear();
  rebuilt_.clear();
  auto end_record = [&](std::size_t at) {
    // at points to '\r' or '\n'
    if (text_[at] == '\r' && at + 1 < n && text_[at + 1] == '\n') ++at;
    pos_ = at + 1;
    ++line_;
  };
  auto is_stop = [&](std::size_t at) { return stops_[static_cast<unsigned char>(text_[at])]; };
  auto check_limit = [&](std::size_t size) {
    if (size > field_limit_) field_too_large(field_limit_);
  };

  const char* d = text_.data();
  std::size_t i = pos_;
  // An empty line is an empty row.
  if (d[i] == '\n' || d[i] == '\r') {
    end_record(i);
    return true;
  }
  while (true) {
    if (i < n && d[i] == '"') {
      // Quoted section: delimiters and line breaks are text, "" is one quote.
      std::size_t start = ++i;
      i = quoted_run_end(i);
      if (i >= n || i + 1 >= n || (d[i + 1] != '"' && is_stop(i + 1))) {
        // Closed (or unterminated) and nothing after the closing quote: the text as it stands.
        check_limit(i - start);
        row.push_back(text_.substr(start, i - start));
        if (i < n) ++i;
      } else {
        // Doubled quotes or text after the closing quote: the cell is rebuilt in buffer_.
        const std::size_t offset = buffer_.size();
        buffer_.append(d + start, i - start);
        check_limit(buffer_.size() - offset);
        while (i < n) {
          if (i + 1 < n && d[i + 1] == '"') {
            buffer_.push_back('"');
            start = i + 2;
            i = quoted_run_end(start);
            buffer_.append(d + start, i - start);
            check_limit(buffer_.size() - offset);
            continue;
          }
          ++i;  // closing quote
          break;
        }
        // Text after the closing quote: quotes are plain characters here.
        start = i;
        while (i < n && !is_stop(i)) ++i;
        buffer_.append(d + start, i - start);
        check_limit(buffer_.size() - offset);
        rebuilt_.push_back({row.size(), offset, buffer_.size() - offset});
        row.emplace_back();
      }
    } else {
      const std::size_t start = i;
      while (i < n && !is_stop(i)) ++i;
      check_limit(i - start);
      row.push_back(text_.substr(start, i - start));
    }
    if (i >= n) {
      pos_ = n;
      ++line_;
      break;
    }
    if (d[i] == delimiter_) {
      ++i;
      if (i >= n) {  // a trailing delimiter still opens an (empty) last cell
        row.emplace_back();
        pos_ = n;
        ++line_;
        break;
      }
      continue;
    }
    end_record(i);
    break;
  }
  // buffer_ no longer grows for this row, so views into it stay valid.
  for (const Rebuilt& r : rebuilt_) row[r.cell] = std::string_view(buffer_.data() + r.offset, r.size);
  return true;
}

bool CsvReader::next(std::vector<std::string>& row) {
  if (!next(views_)) return false;
  // Reuses the strings already in `row` so that a long run of rows allocates little.
  row.resize(views_.size());
  for (std::size_t k = 0; k < views_.size(); ++k) row[k].assign(views_[k]);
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
  return normalize_newlines(decode_utf8_or_latin1(read_file(path)));
}

}  // namespace engine::util
