#include <array>
#include <span>
#include <stdexcept>

#include "backends/affine_register.h"
#include "backends/simulation.h"
#include "backends/tableau.h"
#include "circuit/ops/gate_row.h"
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
        Tableau copy = tableau_.measurement_copy();
        std::vector<std::int32_t> result(measurements_.n_clbits, 0);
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
        if (shots == 0) return;
        sample_affine(affine_register(tableau_, measurements_), engine, shots, sink);
    }

    double expval(const std::string& pauli) const override {
        const std::uint64_t n = tableau_.n;
        if (pauli.size() != n) throw_pauli_length_error();
        std::string paulis(n, 'I');
        for (std::uint64_t i = 0; i < n; ++i) {
            const char c = pauli_upper(pauli[n - 1 - i]);
            if (c != 'I' && c != 'X' && c != 'Y' && c != 'Z') throw_pauli_character_error(c);
            paulis[i] = c;
        }
        return tableau_.expectation(paulis);
    }

  private:
    // Blocks nest to any depth, so they are walked with an explicit stack of (circuit, next node, qubit map).
    struct Frame {
        const Circuit* circuit;
        std::size_t next;
        std::vector<std::uint64_t> qubit_map;
    };

    void apply_circuit(const Circuit& circuit) {
        std::vector<std::uint64_t> identity(circuit.n_qubits);
        for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) identity[i] = i;
        std::vector<Frame> stack;
        stack.push_back({&circuit, 0, std::move(identity)});
        std::uint64_t applied = 0;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.circuit->nodes.size()) {
                stack.pop_back();
                continue;
            }
            const Gate& gate = frame.circuit->nodes[frame.next++].gate;
            if (++applied % kGatesPerInterruptCheck == 0) check_interrupt();
            const std::vector<std::uint64_t>& map = frame.qubit_map;
            auto q = [&](std::size_t k) { return map[gate.qubits[k]]; };
            const GateRow& row = gate_row(gate.kind);
            if (!row.clifford_steps.empty()) {
                std::array<std::uint64_t, kMaxCliffordOperands> qubits{};
                for (std::size_t k = 0; k < gate.qubits.size(); ++k) qubits[k] = q(k);
                apply_clifford_steps(tableau_, row.clifford_steps, std::span(qubits.data(), gate.qubits.size()));
                continue;
            }
            switch (gate.kind) {
                case GateKind::measure:
                case GateKind::barrier:
                case GateKind::probe:
                    break;  // measurement is deferred to sample()
                case GateKind::composite: {
                    if (!gate.sub) break;
                    std::vector<std::uint64_t> inner(gate.sub->n_qubits, 0);
                    for (std::size_t k = 0; k < gate.qubits.size() && k < inner.size(); ++k) inner[k] = q(k);
                    // `frame` dies with the push; everything it was needed for is done.
                    stack.push_back({gate.sub.get(), 0, std::move(inner)});
                    break;
                }
                default:
                    throw std::invalid_argument("stabilizer backend: non-Clifford gate encountered");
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
