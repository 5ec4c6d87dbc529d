/*
 * Samples a circuit with mid-circuit measurements, resets and classical conditions by running a
 * stabilizer tableau once per shot. The constructor compiles the circuit into a flat list of
 * steps, and sample walks that list with an index, which a failed condition moves forward past the
 * guarded body. Tableau and register are local to sample, so the engine's position is all that
 * carries over from one shot to the next.
 */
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
    explicit TableauTrajectorySimulation(const Circuit& circuit) : program_(compile_trajectories(circuit)) {}

    std::string_view name() const override { return "stabilizer"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        check_interrupt();
        Tableau tableau(program_.n_qubits);
        std::vector<std::uint8_t> bits(program_.n_clbits, 0);
        for (std::size_t i = 0; i < program_.steps.size();) {
            const TrajectoryStep& s = program_.steps[i];
            switch (s.kind) {
                case TrajectoryStep::Kind::segment:
                    for (const Node& node : s.segment->nodes) apply(tableau, node.gate);
                    ++i;
                    break;
                case TrajectoryStep::Kind::branch:
                    // skip_to indexes the first step after the guarded body, so a failed condition
                    // jumps over all of it, nested branches included.
                    i = condition_holds(bits, s.clbits, s.value) ? i + 1 : s.skip_to;
                    break;
                case TrajectoryStep::Kind::measure: {
                    const int outcome = tableau.measure(s.qubit, engine);
                    // The tableau collapses on the true outcome; a readout flip changes just the
                    // recorded bit, which later conditions then read.
                    bits[s.clbit] = static_cast<std::uint8_t>(outcome ^ read_flip(s.channel, outcome, engine));
                    ++i;
                    break;
                }
                case TrajectoryStep::Kind::reset:
                    // Measuring first leaves the qubit in a definite value, so one X after a 1 is
                    // enough to bring it to 0. The outcome goes to no classical bit.
                    if (tableau.measure(s.qubit, engine) != 0) tableau.x_gate(s.qubit);
                    ++i;
                    break;
                // Thrown when a shot reaches the step, not at construction: a channel inside a
                // skipped body raises nothing.
                case TrajectoryStep::Kind::channel:
                    throw std::invalid_argument("stabilizer backend: noisy circuits run on frames or trajectories");
            }
        }
        return {bits.begin(), bits.end()};
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument("expval: a dynamic circuit has no single final state");
    }

  private:
    static void apply(Tableau& t, const Gate& gate) {
        const auto& q = gate.qubits;
        // The tableau's own gates directly; every other Clifford kind through its row's steps.
        switch (gate.kind) {
            case GateKind::h: t.h(q[0]); break;
            case GateKind::x: t.x_gate(q[0]); break;
            case GateKind::y: t.y_gate(q[0]); break;
            case GateKind::z: t.z_gate(q[0]); break;
            case GateKind::s: t.s(q[0]); break;
            case GateKind::sdg: t.sdg(q[0]); break;
            case GateKind::cx: t.cx(q[0], q[1]); break;
            case GateKind::cy: t.cy(q[0], q[1]); break;
            case GateKind::cz: t.cz(q[0], q[1]); break;
            case GateKind::swap: t.swap(q[0], q[1]); break;
            case GateKind::probe: break;
            default: {
                const GateRow& row = gate_row(gate.kind);
                if (row.clifford_steps.empty())
                    throw std::invalid_argument("stabilizer backend: non-Clifford gate encountered");
                // The steps name operands by position, and the lambda turns position k into the
                // gate's k-th qubit.
                apply_clifford_steps(t, row.clifford_steps, [&](std::size_t k) { return q[k]; });
            }
        }
    }

    TrajectoryProgram program_;
};

}  // namespace

std::unique_ptr<Simulation> make_tableau_trajectory_simulation(const Circuit& circuit) {
    return std::make_unique<TableauTrajectorySimulation>(circuit);
}

}  // namespace zel
