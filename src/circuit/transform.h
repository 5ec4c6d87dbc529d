#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"

// Whole-circuit operations that return new circuits or facts about one; the argument is never changed.
namespace zel {

/// The adjoint: records in reverse order, each replaced by its inverse, blocks inverted recursively
/// (their labels gain or lose a "_dg" suffix). Barriers and probes stay. Throws
/// std::invalid_argument when the circuit or one of its blocks measures.
Circuit inverse(const Circuit& circuit);

/// A copy of `circuit` followed by the records of `other`, other's qubit k acting on qubits[k]
/// (on qubit k when qubits is absent). Measurements keep their classical bits. The result is dynamic
/// when either circuit is.
Circuit compose(const Circuit& circuit, const Circuit& other, const std::optional<std::vector<std::uint64_t>>& qubits);

/// Layers of the top-level records when each starts after every earlier record that shares a
/// qubit (or, for measurements, the classical bit) with it. Barriers and probes take no layer.
std::uint64_t depth(const Circuit& circuit);

/// How many top-level records of each name (a block by its label), most frequent first, ties in
/// order of first appearance.
std::vector<std::pair<std::string, std::uint64_t>> count_ops(const Circuit& circuit);

}  // namespace zel
