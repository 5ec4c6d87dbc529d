/*
 * Builds reproducible test circuits from a seed. One engine is passed by reference through all the
 * helpers, so the order of the draws determines the circuit, and adding or moving a draw changes
 * everything after it. random_circuit sets up the register and add_random_gates fills it, calling
 * itself for nested blocks.
 */
#pragma once

// Random circuits for the matrix-product-state tests: every unitary kind on qubits far apart as often
// as near, measurements, barriers, probes and nested blocks, drawn from a seeded engine.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "circuit/circuit.h"
#include "mps/linear_algebra.h"

namespace zel::mps_test {

using Complex = std::complex<double>;

// Shuffles all n indices and keeps the first count, so the qubits are distinct and in random
// order. Needs count <= n, since a larger resize would append zeros.
inline std::vector<std::uint64_t> pick_qubits(std::uint64_t n, std::uint64_t count, std::mt19937& rng) {
    std::vector<std::uint64_t> pool(n);
    std::iota(pool.begin(), pool.end(), std::uint64_t{0});
    std::shuffle(pool.begin(), pool.end(), rng);
    pool.resize(count);
    return pool;
}

// Orthonormalises a matrix of Gaussian entries by QR and returns the Q factor, 2^k x 2^k; k = 3
// gives 64 entries.
inline std::vector<Complex> random_unitary(std::uint64_t k, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    const std::uint64_t dim = std::uint64_t{1} << k;
    mps::Matrix m(dim, dim);
    for (Complex& x : m.data) x = {normal(rng), normal(rng)};
    mps::Matrix q, r;
    mps::qr(m, q, r);
    return q.data;
}

// Every unitary kind on qubits far apart as often as near, measurements, barriers, probes and nested
// blocks.
inline void add_random_gates(Circuit& c, std::uint64_t count, std::mt19937& rng, int depth) {
    // Slightly more than a full turn either way, so angles beyond 2π occur too.
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    std::vector<GateKind> kinds;
    for (std::uint32_t k = 0; k < kGateKindCount; ++k) {
        const auto kind = static_cast<GateKind>(k);
        // Resets and conditions are left out because run_mps refuses them; the other kinds named
        // here have their own branches below or need none.
        if (kind == GateKind::measure || kind == GateKind::barrier || kind == GateKind::composite ||
            kind == GateKind::probe || kind == GateKind::reset || kind == GateKind::if_test)
            continue;
        kinds.push_back(kind);
    }
    for (std::uint64_t g = 0; g < count; ++g) {
        // The four extra values stand for barrier, measurement, probe and block, each as likely as
        // any single gate kind.
        const std::uint32_t pick = rng() % (kinds.size() + 4);
        if (pick < kinds.size()) {
            Gate gate;
            gate.kind = kinds[pick];
            std::uint64_t width = gate_info(gate.kind).n_qubits;
            if (gate.kind == GateKind::mcx) width = 1 + rng() % 4;
            if (gate.kind == GateKind::unitary) width = 1 + rng() % 3;
            // A gate too wide for the register is skipped without a replacement, so count is an
            // upper limit.
            if (width > c.n_qubits) continue;
            gate.qubits = pick_qubits(c.n_qubits, width, rng);
            for (std::uint32_t k = 0; k < gate_info(gate.kind).n_params; ++k) gate.params.push_back(angle(rng));
            if (gate.kind == GateKind::unitary) gate.matrix = random_unitary(width, rng);
            c.add_gate(gate);
        } else if (pick == kinds.size()) {
            c.barrier("");
        } else if (pick == kinds.size() + 1) {
            c.measure(rng() % c.n_qubits, rng() % c.n_clbits);
        } else if (pick == kinds.size() + 2) {
            c.probe("");
        } else if (depth < 2 && c.n_qubits >= 2) {
            // Blocks span 1 to 5 qubits, and starting from depth 0 they nest at most two deep.
            const std::uint64_t width = 1 + rng() % std::min<std::uint64_t>(c.n_qubits, 5);
            Circuit sub(width);
            // Measurements take a classical bit modulo n_clbits, which therefore must not be zero.
            sub.n_clbits = 1;
            add_random_gates(sub, 2 + rng() % 10, rng, depth + 1);
            c.append(sub, pick_qubits(c.n_qubits, width, rng), "block");
        }
    }
}

inline Circuit random_circuit(std::uint64_t n, std::uint64_t gates, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Circuit c(n);
    c.n_clbits = 2;
    // Starting in a uniform superposition lets controlled gates act from the outset.
    for (std::uint64_t q = 0; q < n; ++q) c.h(q);
    add_random_gates(c, gates, rng, 0);
    return c;
}

}  // namespace zel::mps_test
