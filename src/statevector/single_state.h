#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel {

/// A pure state of n qubits in single precision: 2^n complex<float> amplitudes, bit k of a basis
/// index being qubit k. The fast mode's counterpart of State, at half its memory.
struct SingleState {
    std::vector<std::complex<float>> amplitudes;

    SingleState() = default;
    /// |0…0⟩ on n qubits. Throws std::length_error for n >= 64 and std::bad_alloc when 2^n
    /// amplitudes cannot be held.
    explicit SingleState(std::uint64_t n_qubits);

    std::uint64_t size() const { return amplitudes.size(); }
    const std::complex<float>& operator[](std::uint64_t index) const { return amplitudes[index]; }
    std::complex<float>& operator[](std::uint64_t index) { return amplitudes[index]; }

    /// One line "|bits⟩: amplitude" per basis state, as State::print.
    std::string print() const;
};

/// A probed run in single precision: the final state and one (label, state) capture per probe.
struct SingleProbeRun {
    SingleState final;
    std::vector<std::pair<std::string, SingleState>> probes;
};

}  // namespace zel
