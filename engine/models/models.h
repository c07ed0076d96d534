// The one include for the records shared across the engine.
#pragma once

#include "engine/models/circuit.h"
#include "engine/models/sexp.h"
