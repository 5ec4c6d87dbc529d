#pragma once

#include <cstdint>
#include <span>

#include "mps/mps.h"
#include "statevector/sampling.h"

namespace zel {

/// Draws `shots` outcomes of qubits 0 .. n_sampled - 1 by the Born rule, site by site from the canonical
/// form, O(n_sampled · χ²) per shot, in batches that share each contraction. Row i of `bits` (n_sampled
/// bytes, 0 or 1, qubit q at byte q) is shot i; with `probabilities`, entry i is that outcome's
/// probability (marginal over the qubits not sampled). Each shot takes one uniform01 draw per sampled
/// qubit, shot after shot, so the rows do not depend on the batch size.
void sample_mps(const MPS& state, Engine& engine, std::uint64_t shots, std::uint64_t n_sampled, std::uint8_t* bits,
                double* probabilities = nullptr);

}  // namespace zel
