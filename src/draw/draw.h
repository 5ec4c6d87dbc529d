#pragma once

#include <string>

#include "circuit/circuit.h"

namespace zel {

/// The circuit as UTF-8 text art: one column per record, row labels, the classical wire,
/// and lines for barrier labels and probes. Empty for a circuit of 0 qubits.
std::string draw_circuit(const Circuit& circuit);

}  // namespace zel
