#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/state.h"

namespace zel {

using ProbeCaptures = std::vector<std::pair<std::string, State>>;

/// How the engine walks a large state. The defaults suit a core with 1-2 MB of L2 cache.
struct BlockingOptions {
    /// Blocks hold 2^block_bits amplitudes (at least 8, as a group has up to three qubits); states of
    /// that size or less run group by group, each group split across the threads.
    std::uint64_t block_bits = 16;
    /// Move qubits between high and low bit positions so that coming groups fit in a block.
    bool remap = true;
    /// Groups planned together; lookahead for the remapping does not reach past a window.
    std::uint64_t window = 4096;
};

/// Applies the circuit's fusion groups to state (the circuit's qubits are the state's) with the
/// same groups, matrices and per-amplitude arithmetic as applying them one at a time, so the result is
/// bit-identical. Consecutive groups whose qubits lie in the low block bits go through the state one
/// cache-sized block at a time, each block on one thread; groups on high qubits are brought low by
/// exchanging bit positions first. The state is in logical order again whenever a probe is captured
/// into captures (when given) and on return. Polls check_interrupt between units of work.
void run_blocked(State& state, const Circuit& circuit, ProbeCaptures* captures, const BlockingOptions& options = {});

}  // namespace zel
