#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/fusion.h"
#include "statevector/wide_fusion.h"

namespace zel {

using ProbeCaptures = std::vector<std::pair<std::string, State>>;

/// How the engine walks a large state. The defaults suit a core with 1-2 MB of L2 cache.
struct BlockingOptions {
    /// Blocks hold 2^block_bits amplitudes (at least 8, as a group has up to three qubits); states of
    /// that size or less run group by group, each group split across the threads, unless there are
    /// threads to share smaller blocks (shared_block_bits) and a run of groups is long enough to be
    /// worth sharing.
    std::uint64_t block_bits = 16;
    /// Every block holds the amplitudes of at least the run_bits lowest qubits as contiguous runs; its
    /// other positions may be any qubits, so a block is gathered from runs of at least 2^run_bits
    /// amplitudes (more when a run of groups leaves room). Between 1 and block_bits - 3.
    std::uint64_t run_bits = 8;
    /// Groups held back at most before they are applied.
    std::uint64_t window = 4096;
    /// Fused groups go through the fast mode's dense kernel instead of the exact mode's (wide fusion).
    bool dense_groups = false;
};

/// Applies fusion groups to a state in the order they are added, with the same matrices and
/// per-amplitude arithmetic as applying them one at a time, so the result is bit-identical.
/// Consecutive groups that together touch at most block_bits - run_bits qubits above the lowest
/// run_bits go through the state one cache-sized block at a time, each block on one thread: a block
/// is the amplitudes that share the values of all other qubits, copied into a buffer when they are
/// not contiguous and written back after the whole run. Groups wait until flush, or until a window
/// of them has gathered. Polls check_interrupt between units of work.
class BlockedExecutor {
  public:
    /// The state's qubits are the ones the added groups name; its size is a power of two.
    explicit BlockedExecutor(State& state, const BlockingOptions& options = {});

    /// Takes the group's gates (the group is left empty); the gates themselves must outlive flush.
    void add(FusionGroup& group);
    /// Applies every group added so far.
    void flush();

  private:
    // One closed fusion group, ready to apply: a lone gate keeps its own kernel, several gates are
    // one matrix.
    struct Step {
        const Gate* gate = nullptr;
        std::vector<std::uint64_t> qubits;
        std::vector<Amplitude> matrix;
        bool diagonal = false;  // the matrix is diagonal (dense groups only)
    };

    std::uint64_t contiguous_bits(const std::vector<std::uint64_t>& qubits) const;
    void apply_run();
    void sweep();

    State& state_;
    std::uint64_t n_qubits_;
    std::uint64_t whole_bits_;  // the block size asked for; block_bits_ may be smaller (shared_block_bits)
    std::uint64_t block_bits_;
    std::uint64_t run_bits_;
    std::uint64_t window_;
    bool dense_groups_;
    std::vector<Step> steps_;            // the run being gathered
    std::vector<std::uint64_t> qubits_;  // its qubits, ascending
};

/// Applies the circuit's fusion groups to state with a BlockedExecutor (the circuit's qubits are the
/// state's); the probes are captured into captures, when given, in execution order.
void run_blocked(State& state, const Circuit& circuit, ProbeCaptures* captures, const BlockingOptions& options = {});

/// As run_blocked, with the groups of wide fusion.
void run_blocked_wide(State& state, const Circuit& circuit, ProbeCaptures* captures, const WideFusionOptions& fusion,
                      const BlockingOptions& options = {});

}  // namespace zel
