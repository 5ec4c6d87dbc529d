#pragma once

#include <functional>

#include "circuit/circuit.h"
#include "statevector/run.h"

namespace zel {

/// Forms the fusion groups of the circuit exactly as the single-process run loop does, composite
/// blocks included, and hands each non-empty group to `apply` in execution order, its qubits being
/// the top-level circuit's: the groups of walk_fusion_groups. Probes and measurements only close groups.
void for_each_fused_group(const Circuit& circuit, const std::function<void(const FusionGroup&)>& apply);

}  // namespace zel
