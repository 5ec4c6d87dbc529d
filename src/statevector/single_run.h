#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "circuit/circuit.h"
#include "statevector/execution_plan.h"
#include "statevector/fusion.h"
#include "statevector/run_options.h"
#include "statevector/single_state.h"

namespace zel {

using SingleProbeCaptures = std::vector<std::pair<std::string, SingleState>>;

/// The BlockedExecutor of single precision: every group is one dense matrix in complex<float>
/// (computed in double, then rounded), cache-blocked the same way. Steps on disjoint qubits may be
/// applied out of the order added (they commute), so that one sweep over the state takes more.
class SingleExecutor {
  public:
    explicit SingleExecutor(SingleState& state, const BlockingOptions& options = {});

    /// Takes the group's gates (the group is left empty).
    void add(FusionGroup& group);
    /// Applies every group added so far.
    void flush();

  private:
    struct Step {
        std::vector<std::uint64_t> qubits;
        std::vector<std::complex<float>> matrix;
        bool diagonal = false;
    };

    static constexpr std::size_t kMaxWaiting = 256;

    void place(Step step);
    void next_run();
    std::uint64_t contiguous_bits(const std::vector<std::uint64_t>& qubits) const;
    void apply_run();
    void sweep();

    SingleState& state_;
    std::uint64_t n_qubits_;
    std::uint64_t block_bits_;
    std::uint64_t run_bits_;
    std::uint64_t window_;
    std::vector<Step> steps_;
    std::vector<std::uint64_t> qubits_;
    std::vector<Step> waiting_;         // steps held back from the run, in circuit order
    std::uint64_t waiting_qubits_ = 0;  // their qubits
};

/// The state, in single precision, that the circuit leaves from |0…0⟩, the gates grouped by the
/// given fusion; captures, when given, receives the probes in execution order.
void run_single(SingleState& state, const Circuit& circuit, Fusion fusion, SingleProbeCaptures* captures);

/// run_single from |0…0⟩. Throws as SingleState(n) does.
SingleState run_single(const Circuit& circuit, Fusion fusion);
SingleProbeRun run_single_with_probes(const Circuit& circuit, Fusion fusion);

/// The cost model of wide fusion in single precision, where every group is dense.
WideFusionOptions single_wide_fusion();

}  // namespace zel
