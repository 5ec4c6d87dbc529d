#pragma once

#include "circuit/circuit.h"
#include "circuit/gate.h"

namespace zel {

/// Same kind, qubits, label, clbit, classical bits, value and clbit map, parameters and matrix entries
/// bit for bit (so NaN equals NaN and -0.0 differs from 0.0), and sub-circuits of the same structure.
bool same_record(const Gate& a, const Gate& b);

/// Same name, qubit and classical-bit counts, dynamic or not, and records pairwise the same. The
/// graph relations follow from the records and are not compared. Costs the distinct structure of both
/// (each pair of blocks and of shared node runs is compared once), never recurses, and polls
/// check_interrupt.
bool same_structure(const Circuit& a, const Circuit& b);

}  // namespace zel
