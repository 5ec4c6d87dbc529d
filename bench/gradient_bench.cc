// The adjoint gradient against one energy evaluation of the same circuit, measured side by side in this
// run: a hardware-efficient ansatz (ry and rz on every qubit, then a cx chain, per layer) with the
// transverse-field Ising Hamiltonian. Also times the pieces of the gradient (the forward run and H·ψ),
// so that the backward sweep's share is visible. Times are process CPU seconds.
// Usage: gradient_bench [n] [depth] [threads]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "statevector/adjoint.h"
#include "statevector/executor.h"
#include "statevector/run.h"

using namespace zel;

namespace {

// Process CPU seconds, best of reps: on a shared machine they vary less than wall time, and with one
// thread they are the work itself.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds_of(const std::function<void()>& work, int reps) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        const double start = cpu_now();
        work();
        best = std::min(best, cpu_now() - start);
    }
    return best;
}

Circuit ansatz(std::uint64_t n, std::uint64_t depth) {
    Circuit c(n);
    for (std::uint64_t d = 0; d < depth; ++d) {
        for (std::uint64_t q = 0; q < n; ++q)
            for (GateKind kind : {GateKind::ry, GateKind::rz}) {
                Gate g;
                g.kind = kind;
                g.qubits = {q};
                g.params = {0.0};
                g.exprs = {AngleExpr::parameter((kind == GateKind::ry ? "y" : "z") + std::to_string(d) + "_" +
                                                std::to_string(q))};
                c.add_gate(std::move(g));
            }
        for (std::uint64_t q = 0; q + 1 < n; ++q) {
            Gate g;
            g.kind = GateKind::cx;
            g.qubits = {q, q + 1};
            c.add_gate(std::move(g));
        }
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20;
    const std::uint64_t depth = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
    if (argc > 3) set_num_threads(std::strtoull(argv[3], nullptr, 10));
    const Circuit c = ansatz(n, depth);
    Hamiltonian terms;
    for (std::uint64_t i = 0; i + 1 < n; ++i) terms.emplace_back(1.0, "Z" + std::to_string(i) + " Z" + std::to_string(i + 1));
    for (std::uint64_t i = 0; i < n; ++i) terms.emplace_back(1.0, "X" + std::to_string(i));
    const PauliSum h = PauliSum::from_terms(terms);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-3.14, 3.14);
    std::vector<double> point(c.parameters().size());
    for (double& v : point) v = angle(rng);
    const Circuit bound = c.bind(point);
    State psi, lambda;
    const int reps = 5;
    double energy = 0.0;
    const double t_run = seconds_of([&] { psi = run(bound); }, reps);
    const double t_energy = seconds_of([&] { energy = expval(run(bound), h); }, reps);
    const double t_apply = seconds_of([&] { apply_pauli_sum(psi, h, lambda); }, reps);
    std::vector<double> g;
    const double t_gradient = seconds_of([&] { g = gradient(c, h, point); }, reps);
    std::printf("n=%llu depth=%llu parameters=%zu threads=%llu energy=%.6f\n", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(depth), point.size(), static_cast<unsigned long long>(num_threads()),
                energy);
    std::printf("run %.3f s  energy %.3f s  H·psi %.3f s  gradient %.3f s\n", t_run, t_energy, t_apply, t_gradient);
    std::printf("gradient/energy %.2f  backward sweep/energy %.2f\n", t_gradient / t_energy,
                (t_gradient - t_run - t_apply) / t_energy);
}
