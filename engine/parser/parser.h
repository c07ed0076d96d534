// The readers of circuit input in one include: BOMs, netlists, the registry and its results.
// The built-in registry entries are made on the registry's first use (register_builtin_parsers).
#pragma once

#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/bom_parser.h"
#include "engine/parser/column_aliases.h"
#include "engine/parser/netlist_parser.h"
#include "engine/parser/protel_netlist_parser.h"
#include "engine/parser/registry.h"
#include "engine/parser/result.h"
