/*
 * Computes expectation values of Pauli strings, and of Hamiltonians made of them, over a state
 * vector. A string is first reduced to two bit masks and a phase, then one pass over the
 * amplitudes pairs index k with k ^ x_mask and adds up the terms. Both state types share one
 * template that widens amplitudes to double, and the Hamiltonian overloads pass sum_hamiltonian a
 * callback to the string overload. Malformed input raises std::invalid_argument.
 */
#include "statevector/expval.h"

#include "statevector/pauli_sum.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zel {

char pauli_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void throw_pauli_length_error() {
    throw std::invalid_argument("expval: Pauli string length must equal the number of qubits");
}

// Bytes outside printable ASCII are shown in hex, so 0xC3 becomes \xc3.
void throw_pauli_character_error(char upper) {
    // A byte of a multi-byte character alone is no UTF-8, and a message must be text.
    const auto byte = static_cast<unsigned char>(upper);
    std::string shown(1, upper);
    if (byte >= 0x80 || byte < 0x20) {
        static const char* const digits = "0123456789abcdef";
        shown = std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    }
    throw std::invalid_argument("expval: invalid Pauli character '" + shown + "'");
}

// Tries the sparse notation first, then reads one letter per qubit with the last letter as bit 0.
// Dense "XYZ" gives x_mask 0b110, z_mask 0b011 and one Y. The shift needs n of at most 64.
PauliMasks PauliMasks::read(const std::string& pauli, std::uint64_t n) {
    if (const std::optional<PauliTerm> term = sparse_pauli_term(pauli, n)) return term->masks(n);
    if (pauli.size() != n) throw_pauli_length_error();
    PauliMasks masks;
    std::int32_t y_count = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const char c = pauli_upper(pauli[n - 1 - k]);
        const std::uint64_t bit = std::uint64_t{1} << k;
        switch (c) {
            case 'I': break;
            case 'X': masks.x_mask |= bit; break;
            case 'Y': masks.x_mask |= bit; masks.z_mask |= bit; ++y_count; break;
            case 'Z': masks.z_mask |= bit; break;
            default: throw_pauli_character_error(c);
        }
    }
    // Since Y = iXZ, the phase is i to the number of Ys, which repeats every four.
    static constexpr double kPhase[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
    masks.phase_re = kPhase[y_count % 4][0];
    masks.phase_im = kPhase[y_count % 4][1];
    return masks;
}

namespace {

// Summed in double whatever the amplitudes' type.
template <class A>
double pauli_expval(const A* amplitudes, std::uint64_t count, const std::string& pauli) {
    std::uint64_t n = 0;
    while (n < 64 && (std::uint64_t{1} << n) < count) ++n;
    // A count of 6 stops at n = 3 and fails because 8 is not 6; a count of 0 fails too. A power of
    // two keeps k ^ x_mask in range for mask bits below n.
    if (n >= 64 || (std::uint64_t{1} << n) != count)
        throw std::invalid_argument("expval: state size is not a power of two");
    const PauliMasks p = PauliMasks::read(pauli, n);
    double sum = 0.0;
    for (std::uint64_t k = 0; k < count; ++k)
        sum += p.term(k, std::complex<double>(amplitudes[k]), std::complex<double>(amplitudes[k ^ p.x_mask]));
    return sum;
}

}  // namespace

double expval(const State& state, const std::string& pauli) {
    return pauli_expval(state.amplitudes.data(), state.size(), pauli);
}

double expval(const SingleState& state, const std::string& pauli) {
    return pauli_expval(state.amplitudes.data(), state.size(), pauli);
}

double expval(const SingleState& state, const Hamiltonian& hamiltonian) {
    // Each string evaluated costs a full pass over the amplitudes.
    return sum_hamiltonian(hamiltonian, [&](const std::string& pauli) { return expval(state, pauli); });
}

double expval(const State& state, const Hamiltonian& hamiltonian) {
    return sum_hamiltonian(hamiltonian, [&](const std::string& pauli) { return expval(state, pauli); });
}

}  // namespace zel
