#pragma once

#include <string>

#include "circuit/circuit.h"

namespace zel {

/// Reads OpenQASM 2.0 text into a circuit. Reader errors are std::runtime_error("qasm: …"). A program
/// that acts on a qubit after measuring it gives a dynamic circuit (its measurements collapse).
Circuit from_qasm(const std::string& text);

}  // namespace zel
