#pragma once

// The poll lives with the circuit model so that every layer (reader, writer, drawing) can honour it.
#include "circuit/interrupt.h"
