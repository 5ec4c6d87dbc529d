#pragma once

#include <string>

#include "circuit/circuit.h"

namespace zel {

/// Reads OpenQASM 2.0 text into a circuit. Reader errors are std::runtime_error("qasm: …").
Circuit from_qasm(const std::string& text);

}  // namespace zel
