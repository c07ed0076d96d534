/*
 * Turns the parsed S-expression tree of a netlist into a NetlistParseResult holding the nets by
 * name, the flat list of connections and a count of components. The text and file entry points
 * differ only in how they get the tree; both hand it to read_tree, which does the extraction.
 * Content errors come back as a failed ParseResult, while the content check answers false on
 * failure. The registration function ties the file reader and that check to the .net suffix.
 */
#include "engine/parser/kicad_netlist_parser.h"

#include "engine/exceptions.h"
#include "engine/parser/registry.h"
#include "engine/parser/sexp_parser.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::parser {
namespace {

ParseResult failed(std::string error) { return netlist_reader_failed(KICAD_SEXPR_READER_NAME, std::move(error)); }

// The direct children of `node` headed `tag`.
std::vector<const SexpNode*> children(const SexpNode& node, std::string_view tag) {
  // The pointers lead into `node`, so the tree must outlive the list.
  std::vector<const SexpNode*> out;
  for (const auto& item : node.items())
    if (item.has_tag(tag)) out.push_back(&item);
  return out;
}

ParseResult read_tree(const SexpNode& root) {
  if (!root.has_tag("export")) return failed("Not a KiCad netlist: the file does not begin with (export");
  auto nets_sections = children(root, "nets");
  if (nets_sections.empty()) return failed("No (nets ...) section found in KiCad netlist");

  NetlistParseResult netlist;
  netlist.format_detected = "kicad_sexpr";
  // Nets come from the first nets section alone, whereas components are counted over all
  // components sections further down.
  for (const SexpNode* net : children(*nets_sections.front(), "net")) {
    std::string name = get_node_value(*net, "name");
    if (name.empty()) continue;
    // Two net nodes of one name share this entry, so their pins end up in one list and net_count
    // counts the name once.
    auto& entry = netlist.nets.try_emplace(name).first->second;  // a net whose nodes all fail still has its entry
    for (const SexpNode* node : children(*net, "node")) {
      std::string ref = get_node_value(*node, "ref");
      std::string pin = get_node_value(*node, "pin");
      // A node needs both ref and pin to make a connection; pin function and type may be empty.
      if (ref.empty() || pin.empty()) continue;
      NetConnection c{name, std::move(ref), std::move(pin), get_node_value(*node, "pinfunction"),
                      get_node_value(*node, "pintype")};
      // The copy must come before the move on the next line, which empties `c`.
      entry.push_back(c);
      netlist.connections.push_back(std::move(c));
    }
  }
  netlist.net_count = static_cast<int>(netlist.nets.size());
  netlist.connection_count = static_cast<int>(netlist.connections.size());

  std::size_t components = 0;
  for (const SexpNode* section : children(root, "components")) components += children(*section, "comp").size();

  return netlist_reader_result(KICAD_SEXPR_READER_NAME, std::move(netlist), components);
}

}  // namespace

ParseResult parse_kicad_sexpr_netlist_text(std::string_view text) {
  if (util::strip(text).empty()) return failed("Empty netlist content");
  try {
    return read_tree(parse_sexp(text));
  } catch (const std::exception& e) {
    return failed(std::string("Failed to parse KiCad netlist: ") + e.what());
  }
}

ParseResult parse_kicad_sexpr_netlist(const std::filesystem::path& filepath) {
  SexpNode root;
  try {
    root = parse_sexp_file(filepath);
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const std::exception& e) {
    return failed(std::string("Failed to parse KiCad netlist: ") + e.what());
  }
  try {
    return read_tree(root);
  } catch (const std::exception& e) {
    return failed(std::string("Failed to parse KiCad netlist: ") + e.what());
  }
}

bool detect_kicad_sexpr_netlist(const std::filesystem::path& filepath) {
  try {
    std::string bytes = util::read_file(filepath);
    // A UTF-8 byte order mark would otherwise stand before the bracket and defeat the prefix test.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    if (!util::is_valid_utf8(bytes)) return false;
    // With a start position of 0, rfind tests only the beginning and doesn't search the rest of
    // the file.
    return util::lstrip(bytes).rfind("(export", 0) == 0;
  } catch (...) {
    return false;
  }
}

void register_kicad_sexpr_netlist_parser() {
  register_parser(ParserEntry(std::string(KICAD_SEXPR_READER_NAME), {".net"}, "netlist", parse_kicad_sexpr_netlist,
                              detect_kicad_sexpr_netlist, KICAD_SEXPR_PRIORITY));
}

}  // namespace engine::parser
