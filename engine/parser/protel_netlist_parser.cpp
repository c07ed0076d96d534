#include "engine/parser/protel_netlist_parser.h"

#include "engine/parser/registry.h"
#include "engine/util/csv.h"
#include "engine/util/encoding.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::parser {
namespace {

bool is_ws(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }
bool is_token_char(char c) { return !is_ws(c) && c != ']'; }

// The end of the run of characters satisfying `pred` that starts at `from`. Scans restart at
// rising positions, so a run already measured is not measured again: without this, text such as
// "[[[[..." would cost quadratic time.
template <bool (*Pred)(char)>
class RunCache {
 public:
  std::size_t end_of_run(std::string_view text, std::size_t from) {
    if (from >= start_ && from <= end_) return end_;
    std::size_t i = from;
    while (i < text.size() && Pred(text[i])) ++i;
    start_ = from;
    end_ = i;
    return i;
  }

 private:
  std::size_t start_ = 1;
  std::size_t end_ = 0;
};

// The next occurrence of `c` at or after `from` (npos when none), remembered across rising queries.
class NextCharCache {
 public:
  explicit NextCharCache(char c) : c_(c) {}
  std::size_t find(std::string_view text, std::size_t from) {
    if (valid_ && from >= from_ && (found_ == std::string_view::npos || from <= found_)) return found_;
    from_ = from;
    found_ = text.find(c_, from);
    valid_ = true;
    return found_;
  }

 private:
  char c_;
  bool valid_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = 0;
};

// Counts "[" ws* REF ws+ FOOTPRINT ws+ VALUE "]" blocks, non-overlapping, left to right.
std::size_t count_component_blocks(std::string_view text) {
  RunCache<is_ws> ws_runs;
  RunCache<is_ws> ws_runs2;
  RunCache<is_token_char> ref_runs;
  RunCache<is_token_char> fp_runs;
  NextCharCache close(']');
  std::size_t count = 0;
  std::size_t pos = 0;
  while ((pos = text.find('[', pos)) != std::string_view::npos) {
    std::size_t i = ws_runs.end_of_run(text, pos + 1);
    std::size_t ref_end = ref_runs.end_of_run(text, i);
    std::size_t fp_start = ref_end > i ? ws_runs2.end_of_run(text, ref_end) : ref_end;
    std::size_t fp_end = fp_start > ref_end ? fp_runs.end_of_run(text, fp_start) : fp_start;
    bool matched = false;
    std::size_t match_end = 0;
    if (fp_end > fp_start && fp_end < text.size() && is_ws(text[fp_end])) {
      // The value runs to the next "]"; white space before it may be all the value holds.
      std::size_t value_start = fp_end + 1;
      std::size_t closing = close.find(text, value_start);
      if (closing != std::string_view::npos) {
        // "[R1 0805 ]": the one blank is the separator and nothing is left for the value.
        if (closing > value_start) {
          matched = true;
          match_end = closing + 1;
        }
      }
    }
    if (matched) {
      ++count;
      pos = match_end;
    } else {
      ++pos;
    }
  }
  return count;
}

// "[" ... "]" groups removed (shortest match); an unclosed "[" stays.
std::string remove_bracket_groups(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '[') {
      std::size_t close = s.find(']', i + 1);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

void read_net_block(std::string_view body, NetlistParseResult& result) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '\n' || body[i] == '\r') {
      std::string line = util::strip(body.substr(start, i - start));
      if (!line.empty()) lines.push_back(std::move(line));
      start = i + 1;
    }
  }
  if (lines.empty()) return;
  const std::string& net = lines.front();
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    if (line.find('-') == std::string::npos) continue;
    std::vector<std::string> pieces = util::split(line, "-");
    std::string ref = util::strip(pieces[0]);
    std::string pin = util::strip(remove_bracket_groups(pieces[1]));
    if (ref.empty() || pin.empty()) continue;
    result.connections.push_back({net, std::move(ref), std::move(pin), {}, {}});
  }
}

ParseResult failed(std::string error) { return netlist_reader_failed(PROTEL_READER_NAME, std::move(error)); }

}  // namespace

ParseResult parse_protel_netlist_text(std::string_view text) {
  if (util::strip(text).empty()) return failed("Empty netlist content");
  try {
    NetlistParseResult netlist;
    netlist.format_detected = "protel2";
    const std::size_t components = count_component_blocks(text);
    // Net blocks: "(" then everything up to the next ")".
    std::size_t pos = 0;
    while ((pos = text.find('(', pos)) != std::string_view::npos) {
      std::size_t close = text.find(')', pos + 1);
      if (close == std::string_view::npos) break;  // no later "(" can close either
      read_net_block(text.substr(pos + 1, close - pos - 1), netlist);
      pos = close + 1;
    }
    group_connections(netlist);

    return netlist_reader_result(PROTEL_READER_NAME, std::move(netlist), components);
  } catch (const std::exception& e) {
    return failed(std::string("Failed to parse Protel netlist: ") + e.what());
  }
}

ParseResult parse_protel_netlist(const std::filesystem::path& filepath) {
  // FileNotFoundError passes through; the text in whatever encoding it was saved in.
  std::string text = util::normalize_newlines(util::decode_text(util::read_file(filepath)).text);
  return parse_protel_netlist_text(text);
}

bool detect_protel_netlist(const std::filesystem::path& filepath) {
  try {
    std::string bytes = util::read_file(filepath);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    if (!util::is_valid_utf8(bytes)) return false;
    std::string head = util::lstrip(bytes);
    return !head.empty() && head.front() == '[';
  } catch (...) {
    return false;
  }
}

void register_protel_parser() {
  register_parser(ParserEntry(std::string(PROTEL_READER_NAME), {".net", ".NET"}, "netlist", parse_protel_netlist,
                              detect_protel_netlist, PROTEL_PRIORITY));
}

}  // namespace engine::parser
