#include "backends/method.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "backends/shot_tally.h"

namespace zel {

std::string_view method_name(Method method) {
    switch (method) {
        case Method::StateVector: return "statevector";
        case Method::Stabilizer: return "stabilizer";
        default: return "auto";
    }
}

bool is_clifford(const Circuit& circuit) {
    // An explicit stack, because blocks nest deeper than the C++ stack; a snapshot shared by many
    // blocks is looked at once.
    std::vector<const Circuit*> pending{&circuit};
    std::unordered_set<const Circuit*> seen{&circuit};
    while (!pending.empty()) {
        const Circuit* current = pending.back();
        pending.pop_back();
        for (const Node& node : current->nodes) {
            const Gate& gate = node.gate;
            if (gate.kind == GateKind::composite) {
                if (!gate.sub) return false;
                if (seen.insert(gate.sub.get()).second) pending.push_back(gate.sub.get());
            } else if (!gate_info(gate.kind).clifford) {
                return false;
            }
        }
    }
    return true;
}

Method chosen_method(const Circuit& circuit) {
    return is_clifford(circuit) ? Method::Stabilizer : Method::StateVector;
}

std::unique_ptr<Simulation> simulate(const Circuit& circuit, Method method) {
    circuit.require_bound("simulate");
    if (method == Method::Auto) method = chosen_method(circuit);
    switch (method) {
        case Method::StateVector:
            return make_statevector_simulation(circuit);
        case Method::Stabilizer:
            if (!is_clifford(circuit))
                throw std::invalid_argument(
                    "stabilizer backend requires a Clifford circuit (it contains a non-Clifford gate); use "
                    "Method::Auto or Method::StateVector");
            return make_stabilizer_simulation(circuit);
        default:
            throw std::logic_error("simulate: unreachable method");
    }
}

std::vector<std::int32_t> sample(const Circuit& circuit, std::optional<std::uint32_t> seed, Method method) {
    return with_sample_engine(seed, [&](Engine& engine) { return simulate(circuit, method)->sample(engine); });
}

void sample_many(const Circuit& circuit, std::uint64_t shots, std::optional<std::uint32_t> seed, Method method,
                 const ShotSink& sink) {
    with_sample_engine(seed, [&](Engine& engine) { simulate(circuit, method)->sample_many(engine, shots, sink); });
}

std::vector<std::pair<std::string, std::uint64_t>> counts(const Circuit& circuit, std::uint64_t shots,
                                                          std::optional<std::uint32_t> seed, Method method) {
    return tally_shots(circuit.n_clbits,
                       [&](const ShotSink& sink) { sample_many(circuit, shots, seed, method, sink); });
}

double expval(const Circuit& circuit, const std::string& pauli, Method method) {
    return simulate(circuit, method)->expval(pauli);
}

double expval(const Circuit& circuit, const Hamiltonian& hamiltonian, Method method) {
    const auto sim = simulate(circuit, method);
    return sum_hamiltonian(hamiltonian, [&](const std::string& pauli) { return sim->expval(pauli); });
}

double expval(const Circuit& circuit, const PauliSum& hamiltonian, Method method) {
    return simulate(circuit, method)->expval(hamiltonian, circuit.n_qubits);
}

}  // namespace zel
