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

    bool is_default() const { return fusion == Fusion::exact && precision == Precision::double_precision; }
};

}  // namespace zel
