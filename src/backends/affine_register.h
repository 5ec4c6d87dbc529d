#pragma once

#include <cstdint>
#include <vector>

#include "backends/simulation.h"
#include "backends/tableau.h"
#include "statevector/sampling.h"

namespace zel {

/// The terminal measurements of a stabilizer state as an affine map over GF(2). Which measurements come
/// out random does not depend on earlier outcomes, so every shot draws the same `n_random` engine outputs,
/// and classical bit c of the shot is constants[c] XOR the parity of (dependence row c AND the drawn bits).
struct AffineRegister {
    std::uint64_t n_clbits = 0;
    std::uint64_t n_random = 0;
    std::uint64_t words = 0;                ///< words per dependence row: n_random / 64 rounded up
    std::vector<std::uint8_t> constants;    ///< per classical bit
    std::vector<std::uint64_t> dependence;  ///< per classical bit, bit j set when random outcome j flips it
};

/// One measurement pass over a copy of the tableau, with every sign kept as an affine function of the
/// random outcomes drawn so far.
AffineRegister affine_register(const Tableau& tableau, const MeasurementList& measurements);

/// `shots` consecutive shots: each takes n_random engine outputs (their lowest bits) in the order a single
/// measurement pass draws them, and the sink receives the registers in batches of bounded size.
void sample_affine(const AffineRegister& reg, Engine& engine, std::uint64_t shots, const ShotSink& sink);

}  // namespace zel
