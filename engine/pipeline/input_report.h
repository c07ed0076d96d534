// How each input file was read: format, encoding, the header row found, the column taken for each
// field, and the warnings of the reading. The command line's analyze and the service's analyze
// both show it, so an engineer can check the reading before trusting a draft.
#pragma once

#include <string>

#include "engine/models/circuit.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/util/json.h"

namespace engine::pipeline {

// A schematic's BOM (type A): how it was read and how its references compare with the schematic's.
ordered_json bom_input_report(const std::string& path, const models::SchematicData& schematic);

// The BOM CSV and the netlist of type B input, as read.
ordered_json bom_csv_input_report(const std::string& path, const parser::BOMParseResult& bom);
ordered_json netlist_input_report(const std::string& path, const parser::NetlistParseResult& netlist);

}  // namespace engine::pipeline
