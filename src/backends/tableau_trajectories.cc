#include <stdexcept>

#include "backends/channel_kernels.h"
#include "backends/tableau.h"
#include "backends/trajectories.h"
#include "circuit/ops/gate_row.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

// The plain shot-by-shot path: a fresh tableau per shot, every record applied where it stands. It is
// the oracle for faster samplers of dynamic Clifford circuits.
class TableauTrajectorySimulation final : public Simulation {
  public:
    explicit TableauTrajectorySimulation(const Circuit& circuit) : program_(lower(circuit)) {}

    std::string_view name() const override { return "stabilizer"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        check_interrupt();
        Shot shot{Tableau(program_.n_qubits), engine};
        std::vector<std::uint8_t> bits(program_.n_clbits, 0);
        interpret(program_, bits, shot);
        return {bits.begin(), bits.end()};
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument("expval: a dynamic circuit has no single final state");
    }

  private:
    struct Shot {
        Tableau tableau;
        Engine& engine;

        void segment(const ProgramStep& s) {
            for (const Node& node : s.segment->nodes) apply(tableau, node.gate);
        }
        void measure(const ProgramStep& s, std::uint8_t& bit) {
            const int outcome = tableau.measure(s.qubit, engine);
            bit = static_cast<std::uint8_t>(outcome ^ read_flip(s.channel, outcome, engine));
        }
        void reset(const ProgramStep& s) {
            if (tableau.measure(s.qubit, engine) != 0) tableau.x_gate(s.qubit);
        }
        void channel(const ProgramStep&) {
            throw std::invalid_argument("stabilizer backend: noisy circuits run on frames or trajectories");
        }
    };

    // The tableau's own gates are the one step of their rows.
    static void apply(Tableau& t, const Gate& gate) {
        const GateRow& row = gate_row(gate.kind);
        if (row.has(kMarker)) return;
        if (row.clifford_steps.empty()) throw std::invalid_argument("stabilizer backend: non-Clifford gate encountered");
        apply_clifford_steps(t, row.clifford_steps, [&](std::size_t k) { return gate.qubits[k]; });
    }

    Program program_;
};

}  // namespace

std::unique_ptr<Simulation> make_tableau_trajectory_simulation(const Circuit& circuit) {
    return std::make_unique<TableauTrajectorySimulation>(circuit);
}

}  // namespace zel
