// The readers of circuit input in one include: KiCad schematics and projects, BOMs, netlists,
// the registry and its results.
// The built-in registry entries are made on the registry's first use (register_builtin_parsers).
#pragma once

#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/bom_parser.h"
#include "engine/parser/column_aliases.h"
#include "engine/parser/kicad_netlist_parser.h"
#include "engine/parser/kicad_pro_parser.h"
#include "engine/parser/kicad_sch_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/parser/protel_netlist_parser.h"
#include "engine/parser/registry.h"
#include "engine/parser/result.h"
#include "engine/parser/sexp_parser.h"
