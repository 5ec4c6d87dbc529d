/*
 * Evolves a stabilizer state through a Clifford circuit as a bit table of Pauli rows with signs,
 * then reads samples or Pauli expectation values from it. reference_tableau builds the table for
 * |0...0⟩ and applies the circuit's gates, skipping its measurements. reference_sample and
 * reference_expval each work on a copy of the result, so one tableau serves many calls.
 * Measurement and expectation both rest on rowsum, which multiplies one row into another and keeps
 * the sign right.
 */
#include "backends/reference_tableau.h"

#include <algorithm>
#include <stdexcept>

#include "circuit/ops/gate_row.h"
#include "statevector/expval.h"

namespace zel {
namespace {

// The exponent of i picked up when Pauli (x1, z1) multiplies Pauli (x2, z2) from the left.
inline int phase_g(int x1, int z1, int x2, int z2) {
    if (x1 & z1) return z2 - x2;
    // X times Y is iZ, so x2 = z2 = 1 gives 1; X times Z is -iY, so x2 = 0, z2 = 1 gives -1.
    if (x1) return z2 * (2 * x2 - 1);
    if (z1) return x2 * (1 - 2 * z2);
    return 0;
}

// The row's steps spelled in the reference gates h, s, the Paulis, cx and cy.
void apply_reference_steps(ReferenceTableau& t, CliffordSteps steps, const std::vector<std::uint64_t>& qubits) {
    for (const CliffordStep& step : steps) {
        const std::uint64_t a = qubits[step.a];
        // Read for one-qubit steps too, so step.b must be a valid index into `qubits` even where
        // it goes unused.
        const std::uint64_t b = qubits[step.b];
        switch (step.primitive) {
            case CliffordPrimitive::h: t.h(a); break;
            case CliffordPrimitive::s: t.s(a); break;
            case CliffordPrimitive::sdg:
                // S then Z equals S†, since S three times is S† and S twice is Z.
                t.s(a);
                t.z_gate(a);
                break;
            case CliffordPrimitive::x: t.x_gate(a); break;
            case CliffordPrimitive::y: t.y_gate(a); break;
            case CliffordPrimitive::z: t.z_gate(a); break;
            case CliffordPrimitive::cx: t.cx(a, b); break;
            case CliffordPrimitive::cy: t.cy(a, b); break;
            case CliffordPrimitive::cz:
                // H on the target before and after turns the X that cx applies into a Z.
                t.h(b);
                t.cx(a, b);
                t.h(b);
                break;
            case CliffordPrimitive::swap:
                t.cx(a, b);
                t.cx(b, a);
                t.cx(a, b);
                break;
        }
    }
}

void apply_reference(ReferenceTableau& t, const Circuit& circuit, const std::vector<std::uint64_t>& qubit_map) {
    for (const Node& node : circuit.nodes) {
        const Gate& gate = node.gate;
        auto q = [&](std::size_t k) { return qubit_map[gate.qubits[k]]; };
        const GateRow& row = gate_row(gate.kind);
        // A gate with Clifford steps is handled here whatever its kind; the switch below sees only
        // gates without them.
        if (!row.clifford_steps.empty()) {
            std::vector<std::uint64_t> qubits;
            for (std::size_t k = 0; k < gate.qubits.size(); ++k) qubits.push_back(q(k));
            apply_reference_steps(t, row.clifford_steps, qubits);
            continue;
        }
        switch (gate.kind) {
            case GateKind::measure:
            case GateKind::barrier:
            case GateKind::detector:
            case GateKind::observable_include:
            case GateKind::probe:
                // These leave the tableau as it is: reference_sample measures the final state from
                // its own measurement list.
                break;
            case GateKind::composite: {
                if (!gate.sub) break;
                // Inner qubit k stands for the outer qubit that gate.qubits[k] maps to, so nested
                // composites resolve to tableau qubits level by level.
                std::vector<std::uint64_t> inner(gate.sub->n_qubits, 0);
                for (std::size_t k = 0; k < gate.qubits.size() && k < inner.size(); ++k) inner[k] = q(k);
                apply_reference(t, *gate.sub, inner);
                break;
            }
            default:
                throw std::invalid_argument("stabilizer backend: non-Clifford gate encountered");
        }
    }
}

}  // namespace

// Rows 0 to n-1 are destabilizers, starting as X on qubit i; rows n to 2n-1 are stabilizers,
// starting as Z on qubit i; row 2n is scratch. With n = 2, qubit 1's stabilizer is row 3, so its
// bit is z[7]. r holds one sign bit per row, 1 meaning minus.
ReferenceTableau::ReferenceTableau(std::uint64_t n_qubits)
    : n(n_qubits), x(n_qubits * (2 * n_qubits + 1), 0), z(n_qubits * (2 * n_qubits + 1), 0), r(2 * n_qubits + 1, 0) {
    for (std::uint64_t i = 0; i < n; ++i) {
        x[i * n + i] = 1;
        z[(n + i) * n + i] = 1;
    }
}

void ReferenceTableau::h(std::uint64_t q) {
    // Gates stop before the scratch row, which is cleared each time before it is used.
    for (std::uint64_t i = 0; i < 2 * n; ++i) {
        std::uint8_t& xi = x[i * n + q];
        std::uint8_t& zi = z[i * n + q];
        // H maps Y to -Y, while X and Z swap without a sign.
        r[i] ^= xi & zi;
        std::swap(xi, zi);
    }
}

void ReferenceTableau::s(std::uint64_t q) {
    for (std::uint64_t i = 0; i < 2 * n; ++i) {
        const std::uint8_t xi = x[i * n + q];
        std::uint8_t& zi = z[i * n + q];
        // S maps X to Y and Y to -X, so the sign must be taken from the z bit before it changes.
        r[i] ^= xi & zi;
        zi ^= xi;
    }
}

void ReferenceTableau::x_gate(std::uint64_t q) {
    // Conjugation by a Pauli flips the sign of the rows that anticommute with it: here those
    // holding Z or Y on q.
    for (std::uint64_t i = 0; i < 2 * n; ++i) r[i] ^= z[i * n + q];
}

void ReferenceTableau::y_gate(std::uint64_t q) {
    for (std::uint64_t i = 0; i < 2 * n; ++i) r[i] ^= x[i * n + q] ^ z[i * n + q];
}

void ReferenceTableau::z_gate(std::uint64_t q) {
    for (std::uint64_t i = 0; i < 2 * n; ++i) r[i] ^= x[i * n + q];
}

void ReferenceTableau::cx(std::uint64_t a, std::uint64_t b) {
    for (std::uint64_t i = 0; i < 2 * n; ++i) {
        std::uint8_t* xr = &x[i * n];
        std::uint8_t* zr = &z[i * n];
        // The sign needs all four old bits, so it comes before the updates. For X on a and Z on b
        // the last factor is 1 and the sign flips: the row becomes -YY.
        r[i] ^= xr[a] & zr[b] & (xr[b] ^ zr[a] ^ 1);
        xr[b] ^= xr[a];
        zr[a] ^= zr[b];
    }
}

void ReferenceTableau::cy(std::uint64_t a, std::uint64_t b) {
    // S† on the target, cx, then S gives cy, because S X S† = Y.
    s(b);
    z_gate(b);
    cx(a, b);
    s(b);
}

// Replaces row h by the product of row i and row h, leaving row i alone.
void ReferenceTableau::rowsum(std::uint64_t h, std::uint64_t i) {
    std::uint8_t* xh = &x[h * n];
    std::uint8_t* zh = &z[h * n];
    const std::uint8_t* xi = &x[i * n];
    const std::uint8_t* zi = &z[i * n];
    // The phase is counted as a power of i, so a minus sign weighs 2. It must be summed before the
    // XORs below overwrite row h.
    std::int32_t sum = 2 * r[h] + 2 * r[i];
    for (std::uint64_t k = 0; k < n; ++k) sum += phase_g(xi[k], zi[k], xh[k], zh[k]);
    // C++ keeps the sign of a negative remainder, so a sum of -2 becomes 2 here. Rows that commute
    // give 0 or 2. An odd value arises in measure only for the destabilizer paired with row p,
    // which is overwritten right after.
    const std::int32_t m = ((sum % 4) + 4) % 4;
    r[h] = m == 2 ? 1 : 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        xh[k] ^= xi[k];
        zh[k] ^= zi[k];
    }
}

int ReferenceTableau::measure(std::uint64_t q, Engine& engine) {
    // Looks for a stabilizer that anticommutes with Z on q, which means an X or Y there. If one
    // exists the outcome is random; otherwise the state already fixes it.
    std::uint64_t p = n;
    while (p < 2 * n && !x[p * n + q]) ++p;
    if (p < 2 * n) {
        // Multiplying by row p clears the x bit on q in every other row, so they commute with the
        // new stabilizer.
        for (std::uint64_t j = 0; j < 2 * n; ++j)
            if (j != p && x[j * n + q]) rowsum(j, p);
        const std::uint64_t d = p - n;
        // The old stabilizer becomes the destabilizer paired with the new one, so it must be
        // copied before row p is cleared.
        std::copy_n(&x[p * n], n, &x[d * n]);
        std::copy_n(&z[p * n], n, &z[d * n]);
        r[d] = r[p];
        std::fill_n(&x[p * n], n, 0);
        std::fill_n(&z[p * n], n, 0);
        z[p * n + q] = 1;
        // Row p is now Z on q with the outcome as its sign, so measuring q again gives the same
        // bit. This is the only draw; a fixed outcome leaves the engine untouched.
        r[p] = static_cast<std::uint8_t>(engine() & 1);
        return r[p];
    }
    // Z on q is, up to sign, the product of the stabilizers whose destabilizer partners
    // anticommute with it. The product is built from the identity in the scratch row, and its sign
    // is the outcome. For |0...0⟩ only qubit q's own Z enters, giving 0.
    const std::uint64_t scratch = 2 * n;
    std::fill_n(&x[scratch * n], n, 0);
    std::fill_n(&z[scratch * n], n, 0);
    r[scratch] = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        if (x[i * n + q]) rowsum(scratch, n + i);
    return r[scratch];
}

// The expectation of a product of Z over `support`: 0, 1 or -1. Only the scratch row is written,
// so the state is kept. An empty support gives 1.
double ReferenceTableau::z_product_expectation(std::span<const std::uint64_t> support) {
    for (std::uint64_t j = n; j < 2 * n; ++j) {
        int parity = 0;
        for (std::uint64_t q : support) parity ^= x[j * n + q];
        // An odd number of x bits on the support means this stabilizer anticommutes with the
        // product, so the mean is zero. With stabilizers XX and ZZ, Z on one qubit gives 0, while
        // Z on both passes and gives 1.
        if (parity) return 0.0;
    }
    const std::uint64_t scratch = 2 * n;
    std::fill_n(x.begin() + static_cast<std::ptrdiff_t>(scratch * n), n, 0);
    std::fill_n(z.begin() + static_cast<std::ptrdiff_t>(scratch * n), n, 0);
    r[scratch] = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        int parity = 0;
        for (std::uint64_t q : support) parity ^= x[i * n + q];
        if (parity) rowsum(scratch, n + i);
    }
    return r[scratch] ? -1.0 : 1.0;
}

ReferenceTableau reference_tableau(const Circuit& circuit) {
    ReferenceTableau t(circuit.n_qubits);
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) identity[i] = i;
    apply_reference(t, circuit, identity);
    return t;
}

std::vector<std::int32_t> reference_sample(const ReferenceTableau& tableau, const MeasurementList& measurements,
                                           Engine& engine) {
    ReferenceTableau copy = tableau;
    std::vector<std::int32_t> result(measurements.n_clbits, 0);
    // -1 marks a qubit not measured yet. Later records of the same qubit reuse its bit, and random
    // outcomes are drawn in record order. If two records write one classical bit, the later holds.
    std::vector<std::int32_t> cache(tableau.n, -1);
    for (const auto& [q, c] : measurements.records) {
        if (cache[q] < 0) cache[q] = copy.measure(q, engine);
        result[c] = cache[q];
    }
    return result;
}

double reference_expval(const ReferenceTableau& tableau, const std::string& pauli) {
    const std::uint64_t n = tableau.n;
    if (pauli.size() != n) throw_pauli_length_error();
    ReferenceTableau copy = tableau;
    std::vector<std::uint64_t> support;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The last character belongs to qubit 0: "XZ" is Z on qubit 0 and X on qubit 1.
        const char c = pauli_upper(pauli[n - 1 - i]);
        switch (c) {
            case 'I': break;
            case 'X':
                // H turns X into Z, so the copy can be asked for a product of Z alone.
                copy.h(i);
                support.push_back(i);
                break;
            case 'Y':
                // S then Z is S†, which takes Y to X; H then takes X to Z.
                copy.s(i);
                copy.z_gate(i);
                copy.h(i);
                support.push_back(i);
                break;
            case 'Z': support.push_back(i); break;
            default: throw_pauli_character_error(c);
        }
    }
    return copy.z_product_expectation(support);
}

}  // namespace zel
