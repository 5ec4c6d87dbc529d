#pragma once

#include <string>
#include <utility>
#include <vector>

#include "circuit/state.h"

namespace zel {

/// Pauli string text, rightmost character on qubit 0; I, X, Y, Z in either case.
using Hamiltonian = std::vector<std::pair<double, std::string>>;

/// ⟨ψ|P|ψ⟩ in one pass over the amplitudes. Throws std::invalid_argument ("expval: …") for a state
/// size that is not a power of two, a string of the wrong length, or a character outside IXYZ.
double expval(const State& state, const std::string& pauli);

/// Σ coefficient · ⟨ψ|P|ψ⟩ over the terms in order; the first failing term ends the call.
double expval(const State& state, const Hamiltonian& hamiltonian);

/// The upper-case form of an ASCII letter; other characters unchanged.
char pauli_upper(char c);

/// Throws the length and character errors shared by every backend's expval.
[[noreturn]] void throw_pauli_length_error();
[[noreturn]] void throw_pauli_character_error(char upper);

}  // namespace zel
