#pragma once

#include <cstdint>
#include <span>

#include "circuit/circuit.h"
#include "statevector/fusion.h"

namespace zel {

/// The cost model of wide fusion. Costs are per amplitude, in complex multiply-adds: a dense group
/// of m qubits costs 2^m plus pass_cost, the price of one more pass over a cache-sized block; a
/// diagonal group (phases only) costs 1 plus pass_cost and may grow to 6 qubits.
struct WideFusionOptions {
    /// The widest group that is not diagonal; between 1 and 6.
    std::uint64_t max_qubits = 4;
    double pass_cost = 4.0;
    /// True when every group, even a lone gate, is applied as a dense matrix (no special kernels).
    bool dense_only = false;
    /// Gates looked at past the first gate of a group for gates that may join it.
    std::uint64_t lookahead = 256;
};

/// Walks the circuit as walk_fusion_groups does, but fuses wider: composite blocks are entered
/// inline and measurements and barriers are passed over (they do not change the state), so only
/// probes separate the windows. Within a window each group starts at the first gate not yet taken
/// and takes every later gate that commutes with the gates it skips (disjoint qubits, or qubits on
/// which both act diagonally: controls and diagonal gates) while the cost model says the wider
/// group is cheaper than applying the gate on its own. Groups are handed on in the order of their
/// first gates, each group's gates in circuit order.
void walk_wide_groups(const Circuit& circuit, std::span<const std::uint64_t> qubit_map, FusionSink& sink,
                      const WideFusionOptions& options = {});

}  // namespace zel
