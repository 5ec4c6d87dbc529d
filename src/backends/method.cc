/*
 * Picks the engine that runs a circuit, refuses circuits the chosen engine cannot take, and
 * carries out sampling, expectation values and state runs on it. Shots and expectation values go
 * through simulate, which turns a circuit, method and options into one Simulation object; Auto is
 * settled by whether the circuit is noisy and whether its gates are Clifford, quarter-turn
 * rotations included. Those rotations are rewritten as Clifford kinds just before a tableau or
 * frame engine is built, after the checks on the circuit as given. State runs, probes and
 * trajectory averages bypass simulate: they lower the circuit to a program and step through it
 * with a seeded engine.
 */
#include "backends/method.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <stdexcept>
#include <vector>

#include "backends/density_matrix.h"
#include "circuit/progress.h"
#include "backends/frame_sampler.h"
#include "backends/mps_simulation.h"
#include "backends/noisy_trajectories.h"
#include "backends/shot_tally.h"
#include "backends/trajectories.h"
#include "statevector/pauli_sum.h"
#include "circuit/channel.h"
#include "circuit/deferred_measurement.h"
#include "circuit/locate.h"
#include "circuit/ops/gate_row.h"
#include "circuit/record_rewrite.h"
#include "circuit/record_walk.h"
#include "mps/mps_run.h"
#include "statevector/run.h"

namespace zel {

// Auto has no case of its own and gets its name from the default, as would an enumerator added
// without a case.
std::string_view method_name(Method method) {
    switch (method) {
        case Method::StateVector: return "statevector";
        case Method::Stabilizer: return "stabilizer";
        case Method::DensityMatrix: return "density_matrix";
        case Method::MPS: return "mps";
        case Method::Frames: return "frames";
        default: return "auto";
    }
}

namespace {

// The number of quarter turns an angle is, when it is exactly k·π/2 for a double k·(π/2); transpilers
// write those angles as multiples of the double π/2, so exact equality is what they give.
std::optional<int> quarter_turns(double angle) {
    constexpr double kQuarter = 1.5707963267948966;
    // NaN and infinities are refused before the rounding, and so is anything beyond 1e6 in size,
    // even an exact multiple.
    if (!std::isfinite(angle) || std::abs(angle) > 1e6) return std::nullopt;
    // The nearest multiple is rebuilt and compared without tolerance: an angle one rounding step
    // off a multiple counts as an ordinary rotation, not as a Clifford one.
    const double k = std::nearbyint(angle / kQuarter);
    if (k * kQuarter != angle) return std::nullopt;
    // fmod keeps the sign of k, so 4 is added and the remainder taken again to land in 0..3. For
    // -π/2, k is -1, the inner fmod gives -1, adding 4 gives 3, and three quarter turns about Z
    // are sdg. For k = -4 the sum is 4 and the outer fmod brings it to 0.
    return static_cast<int>(std::fmod(std::fmod(k, 4.0) + 4.0, 4.0));
}

bool is_rotation_kind(GateKind kind) { return gate_row(kind).has(kQuarterTurnClifford); }

Gate step(GateKind kind, std::vector<std::uint64_t> qubits) {
    Gate g;
    g.kind = kind;
    g.qubits = std::move(qubits);
    return g;
}

// S^k on one qubit, up to a global phase.
void quarter_z(std::vector<Gate>& out, std::uint64_t q, int k) {
    // Expects k in 0..3, as quarter_turns returns it. Zero turns match no line and add no gate.
    if (k == 1) out.push_back(step(GateKind::s, {q}));
    if (k == 2) out.push_back(step(GateKind::z, {q}));
    if (k == 3) out.push_back(step(GateKind::sdg, {q}));
}

}  // namespace

// Tells whether clifford_steps may be called on the gate: the kind must be flagged in the gate
// table, no angle may still be an expression, and each angle must be an exact quarter turn. One
// angle off the grid disqualifies a gate with several.
bool is_clifford_rotation(const Gate& gate) {
    if (!is_rotation_kind(gate.kind) || !gate.exprs.empty() || gate.params.empty()) return false;
    // This tests whether the optional holds a number, not the number itself, so an angle of 0
    // passes as zero turns.
    for (double angle : gate.params)
        if (!quarter_turns(angle)) return false;
    return true;
}

// Requires is_clifford_rotation(gate): turns dereferences the result of quarter_turns unchecked.
// The list may be empty, for instance for rz(0), and the gate then disappears from the rewritten
// circuit. A kind newly flagged kQuarterTurnClifford needs a case here as well, since the default
// returns no steps and the gate would be dropped silently.
std::vector<Gate> clifford_steps(const Gate& gate) {
    std::vector<Gate> out;
    const auto& q = gate.qubits;
    auto turns = [&](std::size_t slot) { return *quarter_turns(gate.params[slot]); };
    // Each in circuit order, equal to the rotation up to a global phase, which no tableau keeps.
    auto x_turns = [&](std::uint64_t qubit, int k) {
        // Without this return, zero turns would still leave a pair of H gates that cancel.
        if (k == 0) return;
        // H swaps the X and Z axes, so H·S^k·H is k quarter turns about X.
        out.push_back(step(GateKind::h, {qubit}));
        quarter_z(out, qubit, k);
        out.push_back(step(GateKind::h, {qubit}));
    };
    // The operator product reads right to left while steps are appended in circuit order, so sdg
    // goes in first and s last.
    auto y_turns = [&](std::uint64_t qubit, int k) {  // ry = S·rx·S†
        if (k == 0) return;
        out.push_back(step(GateKind::sdg, {qubit}));
        x_turns(qubit, k);
        out.push_back(step(GateKind::s, {qubit}));
    };
    switch (gate.kind) {
        case GateKind::rz: case GateKind::p: quarter_z(out, q[0], turns(0)); break;
        case GateKind::rx: x_turns(q[0], turns(0)); break;
        case GateKind::ry: y_turns(q[0], turns(0)); break;
        // The parameters are stored as θ, φ, λ, and the rightmost factor acts first, hence slots
        // 2, 0, 1. For u(π/2, 0, π) the turns are 1, 0 and 2: the steps are z, then sdg h s h s,
        // then nothing, which together equal H up to a phase.
        case GateKind::u:  // rz(φ)·ry(θ)·rz(λ)
            quarter_z(out, q[0], turns(2));
            y_turns(q[0], turns(0));
            quarter_z(out, q[0], turns(1));
            break;
        case GateKind::rzz:  // rzz(π/2) = CZ·(S⊗S) up to a phase
            // The three gates are diagonal and commute, so repeating them k times gives k quarter
            // turns. With two turns the CZ pair cancels and the S pairs leave Z on both qubits,
            // which is rzz(π) up to a phase.
            for (int k = 0; k < turns(0); ++k) {
                out.push_back(step(GateKind::s, {q[0]}));
                out.push_back(step(GateKind::s, {q[1]}));
                out.push_back(step(GateKind::cz, {q[0], q[1]}));
            }
            break;
        default: break;
    }
    return out;
}

namespace {

// Conditions' bodies included, which locate_gate does not enter; each shared snapshot once.
bool holds_clifford_rotation(const Circuit& circuit) {
    // With offered blocks the walk hands over the block record itself and the loop decides whether
    // to enter it, which lets first_visit skip a body that was already searched.
    RecordWalk walk(circuit, RecordWalk::Blocks::offered);
    for (const Gate* gate; (gate = walk.next());) {
        if (gate_row(gate->kind).has(kBlock) && gate->sub) {
            if (walk.first_visit(*gate)) walk.enter(*gate);
        } else if (is_clifford_rotation(*gate)) {
            return true;
        }
    }
    return false;
}

// The circuit with every Clifford rotation spelled as Clifford kinds, blocks and conditions' bodies
// included. Only the tableau engines see it: the phases it drops are global.
Circuit lower_clifford_rotations(const Circuit& root) {
    // The first function names the records whose bodies are rewritten too, the second appends the
    // replacement of a single gate. The argument is left as it is and a new circuit is returned.
    return rewrite_records(
        root, [](const Gate& gate) { return gate.kind == GateKind::composite || gate.kind == GateKind::if_test; },
        [](const Gate& gate, Circuit& into) {
            if (!is_clifford_rotation(gate)) return into.append_node(gate);
            for (Gate& g : clifford_steps(gate)) into.append_node(std::move(g));
        });
}

}  // namespace

// A block is judged by its contents rather than by its own table flag, and one without contents
// counts as not Clifford. A rotation passes on its angles, so the same gate kind can be Clifford
// in one circuit and not in another.
bool is_clifford(const Circuit& circuit) {
    // A snapshot shared by many blocks is looked at once.
    RecordWalk walk(circuit, RecordWalk::Blocks::offered);
    for (const Gate* gate; (gate = walk.next());) {
        const GateRow& row = gate_row(gate->kind);
        if (row.has(kBlock)) {
            if (!gate->sub) return false;
            if (walk.first_visit(*gate)) walk.enter(*gate);
        } else if (!row.has(kClifford) && !is_clifford_rotation(*gate)) {
            return false;
        }
    }
    return true;
}

namespace {

// Pauli noise on a Clifford circuit goes to the frame sampler, which collapses measurements where they
// stand: a static circuit qualifies only when no qubit is used after it is measured, so that collapse and
// deferral agree. Every other noisy circuit runs as state-vector trajectories.
bool frames_take_noise(const Circuit& circuit) {
    // Static example: h on qubit 0, measure it, then x on it. The qubit is used after its
    // measurement, so the answer is false and Auto falls back to state-vector trajectories; the
    // same records in a dynamic circuit get past this line.
    if (!is_clifford(circuit) || !(circuit.is_dynamic() || !qubit_used_after_measurement(circuit))) return false;
    // The frames, like the tableau, read quarter-turn rotations as the Clifford kinds they are.
    if (holds_clifford_rotation(circuit)) return frames_apply(lower_clifford_rotations(circuit));
    return frames_apply(circuit);
}

}  // namespace

// For a noisy circuit, Stabilizer stands for the frame sampler, which make_noisy_simulation builds
// under the same test. The two must keep agreeing, or check_method would judge Auto by an engine
// other than the one that runs.
Method chosen_method(const Circuit& circuit) {
    if (is_noisy(circuit)) return frames_take_noise(circuit) ? Method::Stabilizer : Method::StateVector;
    return is_clifford(circuit) ? Method::Stabilizer : Method::StateVector;
}

Method chosen_method(const Circuit& circuit, bool exact) {
    // The density matrix is taken only when an exact result is asked for, the circuit is noisy and
    // it is small enough. Failing any of these, the choice is the one made without `exact`.
    if (exact && is_noisy(circuit) && circuit.n_qubits <= kMaxDensityQubits) return Method::DensityMatrix;
    return chosen_method(circuit);
}

namespace {

// The one place that chooses how the shots of a dynamic Clifford circuit are drawn.
std::unique_ptr<Simulation> make_dynamic_stabilizer_simulation(const Circuit& circuit) {
    // Frames need every condition to hold only Paulis; any other block may change the frame non-linearly.
    return frames_apply(circuit) ? make_frame_simulation(circuit) : make_tableau_trajectory_simulation(circuit);
}

// A noiseless circuit passes untouched, so callers need not test for noise first.
void refuse_stabilizer_noise(const Circuit& circuit) {
    if (is_noisy(circuit) && !frames_take_noise(circuit))
        throw std::invalid_argument(
            "method=\"stabilizer\" needs a Clifford circuit with Pauli noise only (no amplitude_damp, phase_damp, "
            "thermal_relaxation or kraus, which zel.pauli_twirl approximates by Pauli channels; no channel inside a "
            "condition, and no qubit used after its measurement unless dynamic); use "
            "method=\"auto\" or method=\"statevector\"");
}

// simulate calls this for Auto, StateVector and Stabilizer. An explicit StateVector gets
// trajectories even where frames would do, Auto prefers frames and falls back to trajectories, and
// Stabilizer either gets frames or throws.
std::unique_ptr<Simulation> make_noisy_simulation(const Circuit& circuit, Method method) {
    const bool frames = frames_take_noise(circuit);
    if (method == Method::Stabilizer) refuse_stabilizer_noise(circuit);
    if (method != Method::StateVector && frames) {
        // The lowered circuit is a temporary that ends with this statement, so the simulation must
        // not keep a reference to it.
        if (holds_clifford_rotation(circuit)) return make_frame_simulation(lower_clifford_rotations(circuit));
        return make_frame_simulation(circuit);
    }
    return make_noisy_trajectory_simulation(circuit);
}

}  // namespace

// Returns silently when the method takes the circuit and throws otherwise, without building a
// simulation; sample_many relies on this when there are no rows to draw.
void check_method(const Circuit& circuit, Method method) {
    if (method == Method::Auto) method = chosen_method(circuit);
    switch (method) {
        case Method::StateVector:
            // Amplitude indices are 64-bit, and 2^64 amplitudes would not even have a
            // representable count, so 63 qubits is the limit whatever the memory.
            if (circuit.n_qubits >= 64)
                throw std::length_error("zel: a state of " + std::to_string(circuit.n_qubits) +
                                        " qubits cannot be indexed; at most 63 qubits are supported");
            return;
        case Method::Stabilizer: {
            // A block without contents cannot be told Clifford, as is_clifford decides.
            const std::string gate = locate_gate(circuit, [](const Gate& g) {
                // locate_gate does not enter a condition, so its whole body is judged here and the
                // condition itself is reported as the culprit. A composite is reported in its own
                // right only when it has no contents.
                if (g.kind == GateKind::if_test) return !g.sub || !is_clifford(*g.sub);
                return g.kind == GateKind::composite ? !g.sub : !gate_row(g.kind).has(kClifford) && !is_clifford_rotation(g);
            });
            if (!gate.empty())
                throw std::invalid_argument(
                    "method=\"stabilizer\" needs a Clifford circuit, but its first non-Clifford gate is " + gate +
                    "; use method=\"auto\" or method=\"statevector\"");
            // This comes after the gate search, so a circuit with both problems is refused with
            // the message that names a gate.
            refuse_stabilizer_noise(circuit);
            return;
        }
        case Method::DensityMatrix:
            if (circuit.n_qubits > kMaxDensityQubits)
                throw std::invalid_argument("method=\"density_matrix\" takes circuits of at most " +
                                            std::to_string(kMaxDensityQubits) + " qubits, this one has " +
                                            std::to_string(circuit.n_qubits));
            return;
        case Method::MPS:
            check_mps_circuit(circuit, true, true);
            return;
        case Method::Frames:
            if (!is_clifford(circuit) || !frames_apply(circuit))
                throw std::invalid_argument(
                    "method=\"frames\" needs a Clifford circuit with Pauli noise only, whose conditions hold only Pauli "
                    "gates; use method=\"auto\"");
            // The same rule that frames_take_noise uses to fall back is an error here, because the
            // caller named the method and no other engine may be substituted.
            if (!circuit.is_dynamic() && qubit_used_after_measurement(circuit))
                throw std::invalid_argument(
                    "method=\"frames\" collapses measurements where they stand, but this static circuit uses a qubit "
                    "after measuring it; make it dynamic=True or use method=\"auto\"");
            return;
        default:
            // Auto was replaced at the top by StateVector or Stabilizer and cannot arrive here.
            throw std::logic_error("simulate: unreachable method");
    }
}

// The order of the tests matters: MPS leaves first because it alone takes truncation, the methods
// with their own engine follow, then noisy circuits, and only noiseless ones reach the final
// switch. Each branch refuses options it would otherwise ignore.
std::unique_ptr<Simulation> simulate(const Circuit& circuit, Method method, const RunOptions& options) {
    circuit.require_bound("simulate");
    if (method == Method::MPS) {
        if (!options.is_default())
            throw std::invalid_argument("simulate: fusion=\"wide\" and precision=\"single\" are not taken by the mps method");
        return make_mps_simulation(circuit, {options.max_bond_dimension, options.truncation_threshold});
    }
    if (options.has_truncation())
        throw std::invalid_argument("simulate: max_bond_dimension and truncation_threshold are taken by method=\"mps\" only");
    if (method == Method::Frames) {
        if (!options.is_default())
            throw std::invalid_argument("simulate: fusion=\"wide\" and precision=\"single\" are not taken by method=\"frames\"");
        check_method(circuit, method);
        if (holds_clifford_rotation(circuit)) return make_frame_simulation(lower_clifford_rotations(circuit));
        return make_frame_simulation(circuit);
    }
    if (method == Method::DensityMatrix) {
        if (!options.is_default())
            throw std::invalid_argument(
                "simulate: fusion=\"wide\" and precision=\"single\" are not taken by the density-matrix method");
        check_method(circuit, method);
        return make_density_matrix_simulation(circuit);
    }
    // Noisy circuits leave before Auto is resolved below, since make_noisy_simulation handles Auto
    // itself.
    if (is_noisy(circuit)) {
        if (!options.is_default())
            throw std::invalid_argument(
                "simulate: fusion=\"wide\" and precision=\"single\" are not taken by noisy circuits");
        return make_noisy_simulation(circuit, method);
    }
    if (method == Method::Auto) method = chosen_method(circuit);
    const bool dynamic = circuit.is_dynamic();
    // Trajectories run the exact double-precision kernels only; a fast option would be silently ignored.
    if (dynamic && !options.is_default())
        throw std::invalid_argument(
            "simulate: fusion=\"wide\" and precision=\"single\" are not taken by dynamic circuits");
    switch (method) {
        case Method::StateVector:
            return dynamic ? make_trajectory_simulation(circuit) : make_statevector_simulation(circuit, options);
        case Method::Stabilizer: {
            // The check sees the circuit before its rotations are lowered, so a refusal names a
            // gate that the caller wrote.
            check_method(circuit, method);
            if (holds_clifford_rotation(circuit)) {
                // This copy dies when the function returns, so the simulation built from it has to
                // own whatever it needs later.
                const Circuit lowered = lower_clifford_rotations(circuit);
                return dynamic ? make_dynamic_stabilizer_simulation(lowered) : make_stabilizer_simulation(lowered);
            }
            return dynamic ? make_dynamic_stabilizer_simulation(circuit) : make_stabilizer_simulation(circuit);
        }
        default:
            throw std::logic_error("simulate: unreachable method");
    }
}

std::vector<std::int32_t> sample(const Circuit& circuit, std::optional<std::uint32_t> seed, Method method,
                                 const RunOptions& options) {
    circuit.require_bound("simulate");
    circuit.require_finite_angles("sample");
    return with_sample_engine(seed, [&](Engine& engine) { return simulate(circuit, method, options)->sample(engine); });
}

void sample_many(const Circuit& circuit, std::uint64_t shots, std::optional<std::uint32_t> seed, Method method,
                 const ShotSink& sink, const RunOptions& options) {
    circuit.require_bound("simulate");
    // A NaN state samples its last index every time, which looks like an answer.
    circuit.require_finite_angles("sample");
    if (circuit.n_clbits == 0) {
        // Every row is empty whatever the draws, so the shots are answered at once, without simulating
        // or drawing: 2^62 shots cost what one costs.
        check_method(circuit, method);
        // A row has no bytes here, but the sink still gets a valid pointer. All the shots go out
        // in one call, and with zero shots the sink is not called.
        const std::uint8_t no_row = 0;
        if (shots != 0) sink(&no_row, shots);
        advance_progress(ProgressUnit::shots, shots);
        return;
    }
    Progress* progress = current_progress();
    // Progress advances after the sink returns, so a batch whose sink throws is not counted. The
    // wrapper is used only when someone is tracking progress.
    const ShotSink counted = [&](const std::uint8_t* rows, std::uint64_t count) {
        sink(rows, count);
        advance_progress(progress, ProgressUnit::shots, count);
    };
    with_sample_engine(seed, [&](Engine& engine) {
        simulate(circuit, method, options)->sample_many(engine, shots, progress ? counted : sink);
    });
}

std::vector<std::pair<std::string, std::uint64_t>> counts(const Circuit& circuit, std::uint64_t shots,
                                                          std::optional<std::uint32_t> seed, Method method,
                                                          const RunOptions& options) {
    // tally_shots supplies the sink and sample_many feeds it, so the refusals, the draws for a
    // given seed and the progress reports are those of sample_many.
    return tally_shots(circuit.n_clbits,
                       [&](const ShotSink& sink) { sample_many(circuit, shots, seed, method, sink, options); });
}

namespace {

void refuse_dynamic_expval(const Circuit& circuit);

// The method an expectation value runs on: the density matrix when asked for, or when Auto meets a
// noisy circuit small enough; the refusals name the ways that do work.
Method expval_method(const Circuit& circuit, Method method) {
    // Returning here skips the tests for noise and for dynamic circuits below. The qubit limit
    // still applies, because simulate calls check_method for this method.
    if (method == Method::DensityMatrix) return method;
    if (is_noisy(circuit)) {
        if (method == Method::Auto && circuit.n_qubits <= kMaxDensityQubits) return Method::DensityMatrix;
        if (method == Method::Auto)
            throw std::invalid_argument(
                "expval: the circuit is noisy and has " + std::to_string(circuit.n_qubits) +
                " qubits, more than the " + std::to_string(kMaxDensityQubits) +
                " the exact density-matrix method takes; pass shots= to average that many trajectories (the mean "
                "and its standard error)");
        // Any named method other than the density matrix ends here on a noisy circuit, even one
        // that could sample it.
        throw std::invalid_argument(
            "expval: the circuit is noisy, so each shot ends in its own state; use method=\"density_matrix\" (or "
            "\"auto\") for the exact value, or pass shots= to average trajectories");
    }
    // Noise was dealt with first, so a small circuit that is both noisy and dynamic gets the
    // density matrix under Auto, while a noiseless dynamic one is refused here. Otherwise Auto is
    // passed on for simulate to resolve.
    refuse_dynamic_expval(circuit);
    return method;
}

void refuse_dynamic_expval(const Circuit& circuit) {
    if (circuit.is_dynamic())
        throw std::invalid_argument(
            "expval: the circuit is dynamic (it has a reset, a condition or dynamic=True), so each shot ends in "
            "its own state; an expectation value over that mixture is not supported. Sample the circuit instead");
}

}  // namespace

double expval(const Circuit& circuit, const std::string& pauli, Method method, const RunOptions& options) {
    return simulate(circuit, expval_method(circuit, method), options)->expval(full_pauli_string(pauli, circuit.n_qubits));
}

double expval(const Circuit& circuit, const Hamiltonian& hamiltonian, Method method, const RunOptions& options) {
    // One simulation serves all the terms, rather than one being built per Pauli string.
    const auto sim = simulate(circuit, expval_method(circuit, method), options);
    return sum_hamiltonian(hamiltonian,
                           [&](const std::string& pauli) { return sim->expval(full_pauli_string(pauli, circuit.n_qubits)); });
}

State run(const Circuit& circuit, std::optional<std::uint32_t> seed) {
    circuit.require_bound("run");
    // Without randomness there is a single final state, so the seed goes unused. Otherwise the
    // result is the state of one trajectory, and other seeds may give other states.
    if (!circuit.is_dynamic() && !is_noisy(circuit)) return run(circuit);
    const Program program = lower(circuit);
    return with_sample_engine(seed, [&](Engine& engine) { return run_trajectory(program, engine, nullptr); });
}

State run(const Circuit& circuit, State initial, std::optional<std::uint32_t> seed) {
    circuit.require_bound("run");
    if (!circuit.is_dynamic() && !is_noisy(circuit)) return run(circuit, std::move(initial));
    // The test for 64 qubits must come first, because shifting a 64-bit one by 64 or more is
    // undefined. A 3-qubit circuit needs exactly 8 amplitudes.
    if (circuit.n_qubits >= 64 || initial.size() != std::uint64_t{1} << circuit.n_qubits)
        throw std::invalid_argument("zel: the initial state has " + std::to_string(initial.size()) +
                                    " amplitudes, a " + std::to_string(circuit.n_qubits) + "-qubit circuit needs 2^" +
                                    std::to_string(circuit.n_qubits));
    const Program program = lower(circuit);
    return with_sample_engine(seed, [&](Engine& engine) {
        // Classical bits start at 0, so a condition on a bit not yet measured compares against 0.
        std::vector<std::uint8_t> bits(program.n_clbits, 0);
        // The steps work on `initial` in place, and the null pointer means that no probes are
        // collected.
        run_steps(program, 0, initial, bits, engine, nullptr);
        // `initial` is captured by reference and is not a local of the lambda, so without the
        // explicit move the whole state would be copied.
        return std::move(initial);
    });
}

ProbeRun run_with_probes(const Circuit& circuit, std::optional<std::uint32_t> seed) {
    circuit.require_bound("run_with_probes");
    if (!circuit.is_dynamic() && !is_noisy(circuit)) return run_with_probes(circuit);
    const Program program = lower(circuit);
    return with_sample_engine(seed, [&](Engine& engine) {
        ProbeRun result;
        // The trajectory returns its final state and fills the probes through the pointer in the
        // same run, so both belong to the same measurement outcomes.
        result.final = run_trajectory(program, engine, &result.probes);
        return result;
    });
}

double expval(const Circuit& circuit, const PauliSum& hamiltonian, Method method, const RunOptions& options) {
    return simulate(circuit, expval_method(circuit, method), options)->expval(hamiltonian, circuit.n_qubits);
}

// Averages the expectation value over independent trajectories, one final state per shot. Unlike
// expval it accepts noisy circuits above the density-matrix limit and dynamic ones, at the price
// of a statistical error. The circuit is lowered once, and a single engine supplies the shots in
// turn, so a fixed seed repeats the estimate.
Estimate expval_trajectories(const Circuit& circuit, const PauliSum& hamiltonian, std::uint64_t shots,
                             std::optional<std::uint32_t> seed) {
    circuit.require_bound("simulate");
    // Zero shots would otherwise return the starting mean of 0, which looks like an answer.
    if (shots == 0) throw std::invalid_argument("expval: shots must be at least 1");
    check_method(circuit, Method::StateVector);
    const Program program = lower(circuit);
    // Welford's running mean and sum of squared deviations, in shot order.
    double mean = 0.0;
    double squares = 0.0;
    with_sample_engine(seed, [&](Engine& engine) {
        for (std::uint64_t i = 0; i < shots; ++i) {
            const double value = expval(run_trajectory(program, engine, nullptr), hamiltonian);
            // The deviation is taken from the old mean here and from the updated mean two lines
            // below; the product of the two is what keeps the sum of squares exact in principle.
            // For values 1 and -1: the first shot gives mean 1 and squares 0, the second has delta
            // -2, mean 0, and adds -2·(-1) = 2.
            const double delta = value - mean;
            mean += delta / static_cast<double>(i + 1);
            squares += delta * (value - mean);
            advance_progress(ProgressUnit::shots, 1);
        }
        return 0;
    });
    Estimate estimate;
    estimate.mean = mean;
    // The sample variance squares/(n-1), divided by n, is the variance of the mean. Two shots with
    // squares 2 give sqrt(2/1/2) = 1. A single shot has no spread to estimate, so the error is NaN
    // rather than a misleading 0.
    estimate.standard_error = shots < 2 ? std::numeric_limits<double>::quiet_NaN()
                                        : std::sqrt(squares / static_cast<double>(shots - 1) / static_cast<double>(shots));
    return estimate;
}

}  // namespace zel
