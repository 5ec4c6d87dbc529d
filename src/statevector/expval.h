#pragma once

#include <bit>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "circuit/state.h"
#include "statevector/single_state.h"

namespace zel {

/// Pauli string text, rightmost character on qubit 0; I, X, Y, Z in either case.
using Hamiltonian = std::vector<std::pair<double, std::string>>;

/// ⟨ψ|P|ψ⟩ in one pass over the amplitudes. Throws std::invalid_argument ("expval: …") for a state
/// size that is not a power of two, a string of the wrong length, or a character outside IXYZ.
double expval(const State& state, const std::string& pauli);

/// Σ coefficient · ⟨ψ|P|ψ⟩ over the terms in order; the first failing term ends the call.
double expval(const State& state, const Hamiltonian& hamiltonian);

/// The same on a single-precision state, each amplitude widened to double and summed in double.
double expval(const SingleState& state, const std::string& pauli);
double expval(const SingleState& state, const Hamiltonian& hamiltonian);

/// Σ coefficient · term_value(P) over the terms in order, the sum every backend's Hamiltonian
/// expectation value uses, so all of them round alike. The first failing term ends the call.
template <class TermValue>
double sum_hamiltonian(const Hamiltonian& hamiltonian, const TermValue& term_value) {
    double total = 0.0;
    for (const auto& [coefficient, pauli] : hamiltonian) total += term_value(pauli) * coefficient;
    return total;
}

/// The upper-case form of an ASCII letter; other characters unchanged.
char pauli_upper(char c);

/// Throws the length and character errors shared by every backend's expval.
[[noreturn]] void throw_pauli_length_error();
[[noreturn]] void throw_pauli_character_error(char upper);

/// A Pauli string as bit masks and a phase: ⟨ψ|P|ψ⟩ is the sum of term(k, ψ[k], ψ[k ^ x_mask]) over
/// k in index order. Every engine that sums it uses this term, so all of them give the same bits.
struct PauliMasks {
    std::uint64_t x_mask = 0;
    std::uint64_t z_mask = 0;
    double phase_re = 1.0;
    double phase_im = 0.0;

    /// Throws the length and character errors above. A text in the sparse form ("Z0 Z5") gives the
    /// masks of its full-length string.
    static PauliMasks read(const std::string& pauli, std::uint64_t n_qubits);

    /// Re(sign · phase · a · conj(u)), the sign being that of the Z and Y factors at index k.
    double term(std::uint64_t k, std::complex<double> a, std::complex<double> u) const {
        const bool odd = std::popcount(k & z_mask) & 1;
        const double c_re = odd ? -phase_re : phase_re;
        const double c_im = odd ? -phase_im : phase_im;
        const double w_re = c_re * a.real() - c_im * a.imag();
        const double w_im = c_re * a.imag() + c_im * a.real();
        return w_re * u.real() + w_im * u.imag();
    }
};

}  // namespace zel
