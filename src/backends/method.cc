#include "backends/method.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "backends/frame_sampler.h"
#include "backends/noisy_trajectories.h"
#include "backends/shot_tally.h"
#include "backends/trajectories.h"
#include "circuit/channel.h"
#include "circuit/deferred_measurement.h"
#include "statevector/run.h"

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
            if (gate.kind == GateKind::composite || gate.kind == GateKind::if_test) {
                if (!gate.sub) return false;
                if (seen.insert(gate.sub.get()).second) pending.push_back(gate.sub.get());
            } else if (!gate_info(gate.kind).clifford) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// Pauli noise on a Clifford circuit goes to the frame sampler, which collapses measurements where they
// stand: a static circuit qualifies only when no qubit is used after it is measured, so that collapse and
// deferral agree. Every other noisy circuit runs as state-vector trajectories.
bool frames_take_noise(const Circuit& circuit) {
    return is_clifford(circuit) && frames_apply(circuit) &&
           (circuit.is_dynamic() || !qubit_used_after_measurement(circuit));
}

}  // namespace

Method chosen_method(const Circuit& circuit) {
    if (is_noisy(circuit)) return frames_take_noise(circuit) ? Method::Stabilizer : Method::StateVector;
    return is_clifford(circuit) ? Method::Stabilizer : Method::StateVector;
}

namespace {

// The one place that chooses how the shots of a dynamic Clifford circuit are drawn.
std::unique_ptr<Simulation> make_dynamic_stabilizer_simulation(const Circuit& circuit) {
    // Frames need every condition to hold only Paulis; any other block may change the frame non-linearly.
    return frames_apply(circuit) ? make_frame_simulation(circuit) : make_tableau_trajectory_simulation(circuit);
}

std::unique_ptr<Simulation> make_noisy_simulation(const Circuit& circuit, Method method) {
    const bool frames = frames_take_noise(circuit);
    if (method == Method::Stabilizer && !frames)
        throw std::invalid_argument(
            "stabilizer backend requires a Clifford circuit with Pauli noise only (no amplitude_damp, phase_damp "
            "or kraus, no channel inside a condition, and no qubit used after its measurement unless dynamic); use "
            "Method::Auto or Method::StateVector");
    if (method != Method::StateVector && frames) return make_frame_simulation(circuit);
    return make_noisy_trajectory_simulation(circuit);
}

}  // namespace

std::unique_ptr<Simulation> simulate(const Circuit& circuit, Method method) {
    if (method == Method::Auto) method = chosen_method(circuit);
    const bool dynamic = circuit.is_dynamic();
    if (is_noisy(circuit)) return make_noisy_simulation(circuit, method);
    switch (method) {
        case Method::StateVector:
            return dynamic ? make_trajectory_simulation(circuit) : make_statevector_simulation(circuit);
        case Method::Stabilizer:
            if (!is_clifford(circuit))
                throw std::invalid_argument(
                    "stabilizer backend requires a Clifford circuit (it contains a non-Clifford gate); use "
                    "Method::Auto or Method::StateVector");
            return dynamic ? make_dynamic_stabilizer_simulation(circuit) : make_stabilizer_simulation(circuit);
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

namespace {

void refuse_dynamic_expval(const Circuit& circuit) {
    if (is_noisy(circuit))
        throw std::invalid_argument(
            "expval: the circuit is noisy, so each shot ends in its own state; exact noisy expectation values need "
            "the density-matrix method, which is not available yet. Sample the circuit instead");
    if (circuit.is_dynamic())
        throw std::invalid_argument(
            "expval: the circuit is dynamic (it has a reset, a condition or dynamic=True), so each shot ends in "
            "its own state; an expectation value over that mixture is not supported. Sample the circuit instead");
}

}  // namespace

double expval(const Circuit& circuit, const std::string& pauli, Method method) {
    refuse_dynamic_expval(circuit);
    return simulate(circuit, method)->expval(pauli);
}

double expval(const Circuit& circuit, const Hamiltonian& hamiltonian, Method method) {
    refuse_dynamic_expval(circuit);
    const auto sim = simulate(circuit, method);
    return sum_hamiltonian(hamiltonian, [&](const std::string& pauli) { return sim->expval(pauli); });
}

State run(const Circuit& circuit, std::optional<std::uint32_t> seed) {
    if (!circuit.is_dynamic() && !is_noisy(circuit)) return run(circuit);
    const TrajectoryProgram program = compile_trajectories(circuit);
    return with_sample_engine(seed, [&](Engine& engine) { return run_trajectory(program, engine, nullptr); });
}

ProbeRun run_with_probes(const Circuit& circuit, std::optional<std::uint32_t> seed) {
    if (!circuit.is_dynamic() && !is_noisy(circuit)) return run_with_probes(circuit);
    const TrajectoryProgram program = compile_trajectories(circuit);
    return with_sample_engine(seed, [&](Engine& engine) {
        ProbeRun result;
        result.final = run_trajectory(program, engine, &result.probes);
        return result;
    });
}

}  // namespace zel
