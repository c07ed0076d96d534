// The one include for the records shared across the engine (circuit, DFMEA, knowledge-base and
// backend records). The graph-analysis records are included from engine/models/graph.h directly.
#pragma once

#include "engine/models/circuit.h"
#include "engine/models/dfmea.h"
#include "engine/models/fmea_db.h"
#include "engine/models/llm.h"
#include "engine/models/sexp.h"
