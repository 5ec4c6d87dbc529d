#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "statevector/sampling.h"

namespace zel {

/// The byte-per-bit stabilizer tableau that the packed one replaced, kept as the oracle of its tests:
/// n destabilizer rows, n stabilizer rows and one scratch row, row-major (bit of row i for qubit q at i*n + q).
struct ReferenceTableau {
    std::uint64_t n = 0;
    std::vector<std::uint8_t> x;
    std::vector<std::uint8_t> z;
    std::vector<std::uint8_t> r;

    /// |0…0⟩: destabilizer i is X_i, stabilizer i is Z_i.
    explicit ReferenceTableau(std::uint64_t n_qubits);

    void h(std::uint64_t q);
    void s(std::uint64_t q);
    void x_gate(std::uint64_t q);
    void y_gate(std::uint64_t q);
    void z_gate(std::uint64_t q);
    void cx(std::uint64_t control, std::uint64_t target);
    void cy(std::uint64_t control, std::uint64_t target);

    /// Multiplies row i into row h, tracking the sign through the phase function g.
    void rowsum(std::uint64_t h, std::uint64_t i);
    /// Z-basis measurement of q; a random outcome takes one engine output, a determined one none.
    int measure(std::uint64_t q, Engine& engine);
    /// ⟨Z over the support⟩: +1, -1, or 0 when it anticommutes with a stabilizer.
    double z_product_expectation(std::span<const std::uint64_t> support);
};

/// The final tableau of a Clifford circuit, blocks walked recursively; measurements are left for later.
ReferenceTableau reference_tableau(const Circuit& circuit);

/// One shot: every measured qubit measured once on a copy, in the order of its first record.
std::vector<std::int32_t> reference_sample(const ReferenceTableau& tableau, const MeasurementList& measurements,
                                           Engine& engine);

/// The Pauli string rotated onto Z on a copy, then read as a product of Z.
double reference_expval(const ReferenceTableau& tableau, const std::string& pauli);

}  // namespace zel
