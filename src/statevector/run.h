#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/execution_plan.h"
#include "statevector/fusion.h"
#include "statevector/kernels.h"
#include "statevector/run_options.h"
#include "statevector/single_run.h"

namespace zel {

/// Runs the circuit from |0…0⟩ on the state-vector engine and returns the final state.
/// Throws std::length_error for 64 or more qubits and std::bad_alloc when the state does not fit.
State run(const Circuit& circuit);

/// Runs the circuit from `initial`, which must have 2^n amplitudes (std::invalid_argument otherwise).
State run(const Circuit& circuit, State initial);

/// As run, also capturing a copy of the state at every executed probe, in execution order.
ProbeRun run_with_probes(const Circuit& circuit);

/// The final state in the precision the options ask for.
using RunResult = std::variant<State, SingleState>;
using ProbeRunResult = std::variant<ProbeRun, SingleProbeRun>;

/// run and run_with_probes with execution options; the default options give exactly run's bits.
RunResult run(const Circuit& circuit, const RunOptions& options);
ProbeRunResult run_with_probes(const Circuit& circuit, const RunOptions& options);

/// Sees every non-empty group just before it is applied.
using FlushObserver = std::function<void(const FusionGroup&)>;

/// Applies the circuit's gates to state one fusion group at a time, each group a pass over the whole
/// state, sub-circuit qubit i acting on state qubit qubit_map[i]. captures, when given, receives the
/// probes. run gives the same bits faster; this is the plain form it is checked against.
void run_gates(State& state, const Circuit& circuit, std::span<const std::uint64_t> qubit_map,
               ProbeCaptures* captures, const FlushObserver* observer = nullptr);

/// Applies the pending group (one gate by its own kernel, several as one fused matrix) and empties it.
void flush_group(State& state, FusionGroup& group);

}  // namespace zel
