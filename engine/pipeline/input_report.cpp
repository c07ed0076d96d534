/*
 * Builds the JSON objects that show how input files were read, one function for each kind of
 * input. The schematic's BOM is read here from its path and compared with the parts, whereas the
 * BOM CSV and netlist reports only lay out results their parsers have already returned.
 */
#include "engine/pipeline/input_report.h"

#include "engine/parser/bom_parser.h"

namespace engine::pipeline {
namespace {

ordered_json columns_json(const util::OrderedMap<std::string, std::string>& columns) {
  // Starting from an explicit object makes a file without detected columns show {} and not null.
  ordered_json out = ordered_json::object();
  for (const auto& [field, header] : columns) out[field] = header;
  return out;
}

}  // namespace

ordered_json bom_input_report(const std::string& path, const models::SchematicData& schematic) {
  parser::BomReadResult bom = parser::read_bom(path);
  // The comparison leaves the schematic as it is; merging BOM fields into it is the pipeline's own
  // step.
  parser::BomSchematicCheck check = parser::compare_bom_with_schematic(schematic, bom.entries);
  ordered_json warnings = ordered_json::array();
  for (const auto& w : bom.warnings) warnings.push_back(w);
  for (const auto& w : check.warnings) warnings.push_back(w);
  // The braces become a JSON object only while each entry is a pair that starts with a string; one
  // entry of another shape would turn the whole report into an array.
  return ordered_json{{"file", path},
                      {"format", bom.format},
                      {"encoding", bom.encoding},
                      {"header_row", bom.header_row},
                      {"columns", columns_json(bom.columns)},
                      {"unmapped_columns", bom.unmapped_columns},
                      {"entries", bom.entries.size()},
                      {"not_on_schematic", check.not_on_schematic},
                      {"missing_from_bom", check.missing_from_bom},
                      {"warnings", std::move(warnings)}};
}

ordered_json bom_csv_input_report(const std::string& path, const parser::BOMParseResult& bom) {
  // A workbook is recognised by "XLSX" in the parser's encoding field, and is shown with that
  // format and an empty encoding. A "Shift_JIS" file is shown as CSV with its encoding kept.
  return ordered_json{{"file", path},
                      {"format", bom.encoding == "XLSX" ? "XLSX" : "CSV"},
                      {"encoding", bom.encoding == "XLSX" ? "" : bom.encoding},
                      {"header_row", bom.header_row},
                      {"delimiter", bom.detected_delimiter},
                      {"columns", columns_json(bom.detected_columns)},
                      {"unmapped_columns", bom.unmapped_columns},
                      {"entries", bom.components.size()},
                      {"warnings", bom.warnings}};
}

ordered_json netlist_input_report(const std::string& path, const parser::NetlistParseResult& netlist) {
  return ordered_json{{"file", path},
                      {"format", netlist.format_detected},
                      {"encoding", netlist.encoding},
                      {"header_row", netlist.header_row},
                      {"columns", columns_json(netlist.detected_columns)},
                      {"nets", netlist.net_count},
                      {"connections", netlist.connection_count},
                      {"warnings", netlist.warnings}};
}

}  // namespace engine::pipeline
