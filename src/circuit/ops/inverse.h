#pragma once

#include <vector>

#include "circuit/gate.h"

namespace zel {

/// The records whose product is the adjoint of `gate`, by its row's inverse rule (symbolic angles
/// negated symbolically). Empty for the rules `block` and `none`, which the caller handles: a block
/// needs its inverted sub-circuit, and measurements, resets, conditions and channels have no adjoint.
std::vector<Gate> inverse_records(const Gate& gate);

}  // namespace zel
