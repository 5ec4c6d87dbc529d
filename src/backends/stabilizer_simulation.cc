/*
 * Runs a Clifford circuit once on a stabilizer tableau and answers samples and Pauli expectations
 * from the final state. The constructor applies the gates and sets the measurement records aside,
 * so an unsupported gate fails there and no object is made. After that the tableau is only read: a
 * single shot collapses a reduced copy, batched shots go through an affine form of the register,
 * and expectations use the full tableau.
 */
#include <array>
#include <span>
#include <stdexcept>

#include "backends/affine_register.h"
#include "backends/simulation.h"
#include "backends/tableau.h"
#include "circuit/ops/gate_row.h"
#include "circuit/record_walk.h"
#include "statevector/expval.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

// Gates applied between two looks at the interrupt poll.
constexpr std::uint64_t kGatesPerInterruptCheck = 256;

class StabilizerSimulation final : public Simulation {
  public:
    explicit StabilizerSimulation(const Circuit& circuit)
        : tableau_(circuit.n_qubits), measurements_(extract_measurements(circuit)) {
        apply_circuit(circuit);
    }

    using Simulation::expval;
    std::string_view name() const override { return "stabilizer"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        // The copy holds just the n images of Z, rows 0 to n-1, which is why the open rows below
        // also count n and not 2n.
        Tableau copy = tableau_.measurement_copy();
        std::vector<std::int32_t> result(measurements_.n_clbits, 0);
        // -1 marks a qubit not measured yet. With records (2,0) and (2,1), the first measures
        // qubit 2 and the second copies that outcome to bit 1 without touching the engine.
        std::vector<std::int32_t> cache(tableau_.n, -1);
        OpenRows open(tableau_.n);
        for (const auto& [q, c] : measurements_.records) {
            if (cache[q] < 0) {
                check_interrupt();
                cache[q] = measure(copy, q, engine, open);
            }
            result[c] = cache[q];
        }
        return result;
    }

    // One symbolic measurement pass, then every shot is a few XORs of its random bits.
    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        // With no shots the symbolic pass is skipped, the sink is not called and the engine does
        // not advance.
        if (shots == 0) return;
        sample_affine(affine_register(tableau_, measurements_), engine, shots, sink);
    }

    double expval(const std::string& pauli) const override {
        const std::uint64_t n = tableau_.n;
        if (pauli.size() != n) throw_pauli_length_error();
        std::string paulis(n, 'I');
        for (std::uint64_t i = 0; i < n; ++i) {
            // The rightmost character belongs to qubit 0: for n = 3, "XIZ" puts Z on qubit 0 and X
            // on qubit 2.
            const char c = pauli_upper(pauli[n - 1 - i]);
            // The tableau treats any other character as identity, so a bad one must be rejected
            // here or it would give a plausible wrong value.
            if (c != 'I' && c != 'X' && c != 'Y' && c != 'Z') throw_pauli_character_error(c);
            paulis[i] = c;
        }
        return tableau_.expectation(paulis);
    }

  private:
    void apply_circuit(const Circuit& circuit) {
        std::uint64_t applied = 0;
        for (RecordWalk walk(circuit); const Gate* gate = walk.next();) {
            // Skipped records such as barriers count too; the first poll comes just before the
            // 256th record is handled.
            if (++applied % kGatesPerInterruptCheck == 0) check_interrupt();
            auto q = [&](std::size_t k) { return walk.qubit(*gate, k); };
            // The tableau's own gates directly; every other Clifford kind through its row's steps.
            switch (gate->kind) {
                case GateKind::h: tableau_.h(q(0)); break;
                case GateKind::x: tableau_.x_gate(q(0)); break;
                case GateKind::y: tableau_.y_gate(q(0)); break;
                case GateKind::z: tableau_.z_gate(q(0)); break;
                case GateKind::s: tableau_.s(q(0)); break;
                case GateKind::sdg: tableau_.sdg(q(0)); break;
                case GateKind::cx: tableau_.cx(q(0), q(1)); break;
                case GateKind::cy: tableau_.cy(q(0), q(1)); break;
                case GateKind::cz: tableau_.cz(q(0), q(1)); break;
                case GateKind::swap: tableau_.swap(q(0), q(1)); break;
                case GateKind::measure:
                case GateKind::barrier:
                case GateKind::detector:
                case GateKind::observable_include:
                case GateKind::probe:
                    break;  // measurement is deferred to sample()
                default: {
                    const GateRow& row = gate_row(gate->kind);
                    // An empty step list is how a row says that its gate has no Clifford form.
                    if (row.clifford_steps.empty())
                        throw std::invalid_argument("stabilizer backend: non-Clifford gate encountered");
                    apply_clifford_steps(tableau_, row.clifford_steps, q);
                }
            }
        }
    }

    Tableau tableau_;
    MeasurementList measurements_;
};

}  // namespace

std::unique_ptr<Simulation> make_stabilizer_simulation(const Circuit& circuit) {
    return std::make_unique<StabilizerSimulation>(circuit);
}

}  // namespace zel
