#include <stdexcept>

#include "backends/simulation.h"
#include "backends/tableau.h"
#include "statevector/expval.h"

namespace zel {
namespace {

class StabilizerSimulation final : public Simulation {
  public:
    explicit StabilizerSimulation(const Circuit& circuit)
        : tableau_(circuit.n_qubits), measurements_(extract_measurements(circuit)) {
        std::vector<std::uint64_t> identity(circuit.n_qubits);
        for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) identity[i] = i;
        apply_circuit(circuit, identity);
    }

    std::string_view name() const override { return "stabilizer"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        Tableau copy = tableau_;
        std::vector<std::int32_t> result(measurements_.n_clbits, 0);
        std::vector<std::int32_t> cache(tableau_.n, -1);
        for (const auto& [q, c] : measurements_.records) {
            if (cache[q] < 0) cache[q] = copy.measure(q, engine);
            result[c] = cache[q];
        }
        return result;
    }

    double expval(const std::string& pauli) const override {
        const std::uint64_t n = tableau_.n;
        if (pauli.size() != n) throw_pauli_length_error();
        Tableau copy = tableau_;
        std::vector<std::uint64_t> support;
        for (std::uint64_t i = 0; i < n; ++i) {
            const char c = pauli_upper(pauli[n - 1 - i]);
            switch (c) {
                case 'I': break;
                case 'X': copy.h(i); support.push_back(i); break;
                case 'Y':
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

  private:
    // Blocks nest deeper than the C++ stack, so they are entered through a stack of frames; a block
    // that ends its circuit replaces that circuit's frame.
    void apply_circuit(const Circuit& circuit, const std::vector<std::uint64_t>& top_map) {
        struct Frame {
            NodeList::iterator next;
            std::vector<std::uint64_t> map;
        };
        std::vector<Frame> stack;
        stack.push_back({circuit.nodes.begin(), top_map});
        while (!stack.empty()) {
            if (stack.back().next == NodeList::iterator{}) {
                stack.pop_back();
                continue;
            }
            const Gate& gate = (stack.back().next++)->gate;
            const std::vector<std::uint64_t>& qubit_map = stack.back().map;
            auto q = [&](std::size_t k) { return qubit_map[gate.qubits[k]]; };
            switch (gate.kind) {
                case GateKind::h: tableau_.h(q(0)); break;
                case GateKind::x: tableau_.x_gate(q(0)); break;
                case GateKind::y: tableau_.y_gate(q(0)); break;
                case GateKind::z: tableau_.z_gate(q(0)); break;
                case GateKind::s: tableau_.s(q(0)); break;
                case GateKind::sdg:
                    tableau_.s(q(0));
                    tableau_.z_gate(q(0));
                    break;
                case GateKind::cx: tableau_.cx(q(0), q(1)); break;
                case GateKind::cy: tableau_.cy(q(0), q(1)); break;
                case GateKind::cz:
                    tableau_.h(q(1));
                    tableau_.cx(q(0), q(1));
                    tableau_.h(q(1));
                    break;
                case GateKind::swap:
                    tableau_.cx(q(0), q(1));
                    tableau_.cx(q(1), q(0));
                    tableau_.cx(q(0), q(1));
                    break;
                case GateKind::measure:
                case GateKind::barrier:
                case GateKind::probe:
                    break;  // measurement is deferred to sample()
                case GateKind::composite: {
                    if (!gate.sub) break;
                    std::vector<std::uint64_t> inner(gate.sub->n_qubits, 0);
                    for (std::size_t k = 0; k < gate.qubits.size() && k < inner.size(); ++k) inner[k] = q(k);
                    if (stack.back().next == NodeList::iterator{}) stack.pop_back();
                    stack.push_back({gate.sub->nodes.begin(), std::move(inner)});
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
