#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit/state.h"
#include "statevector/expval.h"

namespace zel {

/// One term of a PauliSum: a real coefficient times a product of Pauli factors.
struct PauliTerm {
    double coefficient = 0.0;
    std::string text;                                    ///< as given: "ZZI" or "Z0 Z5"
    std::vector<std::pair<std::uint64_t, char>> factors; ///< (qubit, 'X'|'Y'|'Z'), ascending qubits
    std::optional<std::uint64_t> width;                  ///< the string's length for a full-length string

    /// The full-length Pauli string for an n-qubit register. Throws the length error of expval when
    /// the term does not fit n qubits.
    std::string full_string(std::uint64_t n_qubits) const;
    /// The masks of full_string(n), the same ones PauliMasks::read gives for that string.
    PauliMasks masks(std::uint64_t n_qubits) const;
};

/// A reusable Hamiltonian: terms kept in the order given (never merged, so sums keep their bits).
struct PauliSum {
    std::vector<PauliTerm> terms;

    /// A term from text: a full-length string of I, X, Y, Z ("ZZI", rightmost on qubit 0), or sparse
    /// factors with qubit numbers ("Z0 Z5", "x3"; "" is the identity). Throws std::invalid_argument
    /// ("expval: …") for a bad character, a factor without a qubit, or a qubit named twice.
    static PauliTerm parse_term(double coefficient, const std::string& text);
    static PauliSum from_terms(const Hamiltonian& terms);
};

/// The term of a Pauli text in the sparse form ("Z0 Z5": factors with qubit numbers) on n qubits, or
/// nullopt for a text to read as a full-length string. A text of length n that is not a sparse term
/// stays a full-length string, so that its errors are those of that reading.
std::optional<PauliTerm> sparse_pauli_term(const std::string& pauli, std::uint64_t n_qubits);

/// The full-length string for n qubits of a Pauli text in either form: a full-length string as it is,
/// the sparse form spelled out, so that both forms of one observable give the same bits.
std::string full_pauli_string(const std::string& pauli, std::uint64_t n_qubits);

/// Σ coefficient · ⟨ψ|P|ψ⟩ over the terms in order: the same bits as expval of the same terms in list
/// form, but the terms that share an X/Y mask are summed in one pass over the state.
double expval(const State& state, const PauliSum& hamiltonian);

/// out = H·in (out is resized); used by the adjoint gradient.
void apply_pauli_sum(const State& in, const PauliSum& hamiltonian, State& out);

}  // namespace zel
