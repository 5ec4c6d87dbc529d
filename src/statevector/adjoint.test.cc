#include "statevector/adjoint.h"

#include <gtest/gtest.h>

#include <random>

namespace zel {
namespace {

// Every row of the derivative table against a central difference of the kernel's own matrix.
TEST(adjoint, derivative_table_matches_the_kernels_matrices) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    for (GateKind kind : {GateKind::rx, GateKind::ry, GateKind::rz, GateKind::u, GateKind::crx, GateKind::cry,
                          GateKind::crz, GateKind::cu, GateKind::cp, GateKind::p, GateKind::rxx, GateKind::ryy,
                          GateKind::rzz, GateKind::rzx}) {
        const GateInfo& info = gate_info(kind);
        Gate gate;
        gate.kind = kind;
        for (std::uint32_t q = 0; q < info.n_qubits; ++q) gate.qubits.push_back(q);
        for (std::uint32_t p = 0; p < info.n_params; ++p) gate.params.push_back(angle(rng));
        for (std::size_t slot = 0; slot < gate.params.size(); ++slot) {
            const double h = 1e-6;
            Gate plus = gate, minus = gate;
            plus.params[slot] += h;
            minus.params[slot] -= h;
            const std::vector<Amplitude> up = gate_matrix(plus), down = gate_matrix(minus);
            const std::vector<Amplitude> d = gate_derivative(gate, slot);
            ASSERT_EQ(d.size(), up.size());
            for (std::size_t i = 0; i < d.size(); ++i)
                EXPECT_LT(std::abs(d[i] - (up[i] - down[i]) / (2 * h)), 1e-8) << info.name << " slot " << slot << " entry " << i;
        }
    }
    Gate h;
    h.kind = GateKind::h;
    h.qubits = {0};
    EXPECT_THROW(gate_derivative(h, 0), std::logic_error);
}

}  // namespace
}  // namespace zel
