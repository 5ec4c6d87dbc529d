#pragma once

// The interrupt poll lives with the circuit model, so that every layer (the reader, the drawing,
// comparisons) can stop on Ctrl-C; this header keeps the engine's includes working.
#include "circuit/interrupt.h"
