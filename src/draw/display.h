#pragma once

#include <bit>
#include <complex>
#include <cstdint>
#include <string>
#include <string_view>

#include "circuit/state.h"

namespace zel {

namespace detail {

inline std::uint64_t qubits_of_size(std::uint64_t size) { return size <= 1 ? 0 : std::bit_width(size - 1); }

inline std::string qubit_count(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " qubit" : " qubits"); }

}  // namespace detail

/// A state for a notebook: a head line with its qubit count, then its nonzero amplitudes as
/// "|bits⟩: amplitude" lines in basis order, at most `limit` of them, and a last line that says how
/// many nonzero amplitudes were left out. `StateT` is a state of either precision.
template <class StateT>
std::string state_summary(const StateT& state, std::uint64_t limit) {
    const std::uint64_t size = state.size();
    const std::uint64_t n = detail::qubits_of_size(size);
    std::string lines;
    std::uint64_t nonzero = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        const std::complex<double> amplitude(state[i]);
        // NaN is not zero: a state that holds one shows it.
        if (amplitude == std::complex<double>(0.0, 0.0)) continue;
        if (++nonzero <= limit) lines += basis_label(i, n) + ": " + format_amplitude(amplitude) + "\n";
    }
    std::string text = "State of " + detail::qubit_count(n) + ", " + std::to_string(nonzero) + " nonzero " +
                       (nonzero == 1 ? "amplitude" : "amplitudes") + " of " + std::to_string(size) + "\n" + lines;
    if (nonzero > limit)
        text += "… " + std::to_string(nonzero - limit) + " more nonzero " +
                (nonzero - limit == 1 ? "amplitude" : "amplitudes") + " not shown\n";
    return text;
}

/// A state's repr: "<zel.NAME of n qubits: |bits⟩: amplitude, ...>" with its first `shown` nonzero
/// amplitudes in basis order, and "…" when there are more. The scan stops at the first amplitude
/// past those, so a large state with many nonzero amplitudes costs only a few reads.
template <class StateT>
std::string state_repr(std::string_view name, const StateT& state, std::uint64_t shown) {
    const std::uint64_t size = state.size();
    const std::uint64_t n = detail::qubits_of_size(size);
    std::string text = "<zel." + std::string(name) + " of " + detail::qubit_count(n) + ":";
    std::uint64_t listed = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        const std::complex<double> amplitude(state[i]);
        if (amplitude == std::complex<double>(0.0, 0.0)) continue;
        if (listed == shown) {
            text += ", …";
            break;
        }
        text += (listed++ == 0 ? " " : ", ") + basis_label(i, n) + ": " + format_amplitude(amplitude);
    }
    // Only a state whose every amplitude is zero (never a normalised one) lists nothing.
    if (listed == 0) text += " all amplitudes 0";
    return text + ">";
}

/// Text in an HTML monospace block, with &, < and > escaped.
std::string html_preformatted(std::string_view text);

}  // namespace zel
