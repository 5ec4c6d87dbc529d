#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "circuit/circuit.h"

namespace zel {

/// The circuit as UTF-8 text art: one column per record, row labels, the classical wire,
/// and lines for barrier labels and probes. Empty for a circuit of 0 qubits.
std::string draw_circuit(const Circuit& circuit);

/// How draw_circuit lays out a drawing and lets its caller stop it.
struct DrawOptions {
    /// Cells per line. A wider drawing is broken between columns into sections stacked one under
    /// another (separated by an empty line, each with the row labels, wire rows marked "»" where a
    /// section goes on and "«" where it takes up); a column wider than the rest stays whole. 0: no fold.
    std::uint64_t fold = 0;
    /// Called every thousand or so columns; it may throw to stop the drawing (the host's interrupt check).
    std::function<void()> poll;
};

/// draw_circuit with a fold width and an interrupt poll.
std::string draw_circuit(const Circuit& circuit, const DrawOptions& options);

}  // namespace zel
