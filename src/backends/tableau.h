#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "circuit/ops/clifford_steps.h"
#include "statevector/sampling.h"

namespace zel {

/// A stabilizer state C|0…0⟩ of n qubits, held as the inverse tableau of the Clifford C: for every
/// qubit q, the images C†Z_qC (row q) and C†X_qC (row n+q), each a signed Pauli product over the input
/// qubits. Bits are packed 64 to a word: a row holds `stride` words of x-bits, then `stride` words of
/// z-bits; (x, z) of an input qubit is (0,0) I, (1,0) X, (1,1) Y, (0,1) Z. Bits beyond n are 0.
/// Gates touch the two or four rows of their qubits; Z_q is determined exactly when its image has no
/// x-bit, and its value is then the image's sign.
struct Tableau {
    std::uint64_t n = 0;
    std::uint64_t stride = 0;          ///< words per bit vector, a multiple of 4
    std::vector<std::uint64_t> bits;   ///< the rows, 2*stride words each
    std::vector<std::uint8_t> signs;   ///< one per row: 1 is a minus sign

    /// |0…0⟩: every image is its own Pauli.
    explicit Tableau(std::uint64_t n_qubits);

    /// Only the images of Z, which are all that measurements read or need: half the memory and half the
    /// work of a full copy. Gates and expectation need the full tableau.
    Tableau measurement_copy() const;

    std::uint64_t z_row(std::uint64_t q) const { return q; }
    std::uint64_t x_row(std::uint64_t q) const { return n + q; }
    std::uint64_t* x_words(std::uint64_t row) { return bits.data() + row * 2 * stride; }
    std::uint64_t* z_words(std::uint64_t row) { return x_words(row) + stride; }
    const std::uint64_t* x_words(std::uint64_t row) const { return bits.data() + row * 2 * stride; }
    const std::uint64_t* z_words(std::uint64_t row) const { return x_words(row) + stride; }
    bool z_bit(std::uint64_t row, std::uint64_t q) const { return (z_words(row)[q / 64] >> (q % 64)) & 1; }

    void h(std::uint64_t q);
    void s(std::uint64_t q);
    void sdg(std::uint64_t q);
    void x_gate(std::uint64_t q);
    void y_gate(std::uint64_t q);
    void z_gate(std::uint64_t q);
    void cx(std::uint64_t control, std::uint64_t target);
    void cy(std::uint64_t control, std::uint64_t target);
    void cz(std::uint64_t a, std::uint64_t b);
    void swap(std::uint64_t a, std::uint64_t b);

    /// Whether measuring Z_q has a certain outcome; that outcome is then the sign of row z_row(q).
    bool is_determined(std::uint64_t q) const;
    /// Measures Z_q when it is not determined, without drawing: afterwards the image of Z_q is ±Z_p for
    /// the returned input qubit p, and the tableau holds the state after the outcome given by its sign.
    /// Which rows change depends only on the bits, never on the signs.
    std::uint64_t collapse(std::uint64_t q);
    /// Turns a collapse onto input qubit p into the other outcome: negates every image with z-bit p set.
    void flip_outcome(std::uint64_t p);
    /// Z-basis measurement of q; a random outcome takes one engine output (its lowest bit), a determined one none.
    int measure(std::uint64_t q, Engine& engine);

    /// The same, touching only `rows`: every other row must be the image of some Z_k that an earlier collapse
    /// left as ±Z on one input qubit. Such an image commutes with every later image of Z, so later collapses
    /// and flips leave it as it is.
    std::uint64_t collapse(std::uint64_t q, std::span<const std::uint64_t> rows);
    void flip_outcome(std::uint64_t p, std::span<const std::uint64_t> rows);
    /// ⟨P⟩ for the Pauli product with paulis[k] ∈ {'I','X','Y','Z'} on qubit k: +1, -1, or 0.
    double expectation(std::string_view paulis) const;
};

/// The rows that a pass of measurements on one tableau can still change: all of them at first, less the
/// image of Z_q once a random measurement of q has been decided.
class OpenRows {
  public:
    explicit OpenRows(std::uint64_t count);
    std::span<const std::uint64_t> rows() const { return rows_; }
    void close(std::uint64_t row);

  private:
    std::vector<std::uint64_t> rows_;
};

/// A measurement of Z_q within a pass that tracks its open rows (see Tableau::collapse).
int measure(Tableau& tableau, std::uint64_t q, Engine& engine, OpenRows& open);

/// Applies the steps of a Clifford row, the row's local operand k being qubit(k). Inline, as the switch it
/// replaces was: the engines call it once per record.
template <class QubitOf>
inline void apply_clifford_steps(Tableau& tableau, CliffordSteps steps, const QubitOf& qubit) {
    for (const CliffordStep& step : steps) {
        const std::uint64_t a = qubit(step.a);
        switch (step.primitive) {
            case CliffordPrimitive::h: tableau.h(a); break;
            case CliffordPrimitive::s: tableau.s(a); break;
            case CliffordPrimitive::sdg: tableau.sdg(a); break;
            case CliffordPrimitive::x: tableau.x_gate(a); break;
            case CliffordPrimitive::y: tableau.y_gate(a); break;
            case CliffordPrimitive::z: tableau.z_gate(a); break;
            case CliffordPrimitive::cx: tableau.cx(a, qubit(step.b)); break;
            case CliffordPrimitive::cy: tableau.cy(a, qubit(step.b)); break;
            case CliffordPrimitive::cz: tableau.cz(a, qubit(step.b)); break;
            case CliffordPrimitive::swap: tableau.swap(a, qubit(step.b)); break;
        }
    }
}

/// Turns the 256-bit paths of the tableau on or off (they are on where the CPU has AVX2). Both paths give
/// identical bits; tests compare them.
void set_wide_tableau(bool enabled);

}  // namespace zel
