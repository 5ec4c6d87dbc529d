#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "statevector/kernels.h"

namespace zel {

/// Gates on more operands than this form a group of their own.
inline constexpr std::size_t kMaxFusedQubits = 3;

/// Consecutive gates whose qubits all lie within the first gate's qubits, waiting to be applied.
struct FusionGroup {
    std::vector<std::pair<const Gate*, std::vector<std::uint64_t>>> gates;  ///< gate and its state qubits
    std::vector<std::uint64_t> group_qubits;                                ///< first gate's state qubits
};

/// The group's 2^k x 2^k matrix, row-major, local bit j being group_qubits[j].
std::vector<Amplitude> fused_matrix(const FusionGroup& group);

/// Receives what a walk over a circuit produces, in execution order.
class FusionSink {
  public:
    virtual ~FusionSink() = default;
    /// A closed, non-empty group; the walk empties it afterwards.
    virtual void group(FusionGroup& group) = 0;
    /// A probe record, reached with no group pending.
    virtual void probe(const std::string& label) = 0;
};

/// Walks the circuit's gates in order, sub-circuit qubit i acting on state qubit qubit_map[i], and
/// hands on each fusion group as it closes: a gate joins the group when all its qubits are among the
/// first gate's, and measurements, barriers, probes and composite blocks close it. A gate on more than
/// kMaxFusedQubits qubits is a group alone. A block's edges close the group too.
void walk_fusion_groups(const Circuit& circuit, std::span<const std::uint64_t> qubit_map, FusionSink& sink);

}  // namespace zel
