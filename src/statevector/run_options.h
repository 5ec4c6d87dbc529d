#pragma once

#include <cstdint>

namespace zel {

/// How gates are grouped before they are applied.
enum class Fusion : std::uint32_t {
    /// Consecutive gates within the first gate's qubits, in circuit order: the default, fixed to the bit.
    exact = 0,
    /// Commuting gates reordered within a window and fused into dense groups of up to
    /// WideFusionOptions::max_qubits qubits, chosen by a cost model; agrees with exact to about 1e-12.
    wide = 1,
};

/// The amplitudes' number type.
enum class Precision : std::uint32_t {
    /// complex<double>: the default.
    double_precision = 0,
    /// complex<float>: half the memory; sums of probabilities and expectation values stay in double.
    single_precision = 1,
};

/// The execution options of run, run_with_probes and the circuit-level sample, counts and expval calls.
/// The default is the exact mode.
struct RunOptions {
    Fusion fusion = Fusion::exact;
    Precision precision = Precision::double_precision;
    /// The mps method's largest bond dimension (0: none) and the weight it may drop at one cut (0:
    /// numerically exact); no other method takes them.
    std::uint64_t max_bond_dimension = 0;
    double truncation_threshold = 0.0;

    /// The exact mode's fusion and precision (the mps options are not looked at).
    bool is_default() const { return fusion == Fusion::exact && precision == Precision::double_precision; }
    bool has_truncation() const { return max_bond_dimension != 0 || truncation_threshold != 0.0; }
};

}  // namespace zel
