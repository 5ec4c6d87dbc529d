#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/circuit.h"

namespace zel {

/// The one walk of a circuit's records in order, composite blocks entered through their qubit and
/// classical-bit maps, with a stack of its own because blocks nest deeper than the C++ stack. Every record
/// but a composite block is handed out (an if_test too: its caller decides whether to enter it).
class RecordWalk {
  public:
    explicit RecordWalk(const Circuit& circuit);
    /// Starting from the qubits `qubit_map` gives the circuit's own.
    RecordWalk(const Circuit& circuit, std::span<const std::uint64_t> qubit_map);

    /// The next record that is not a composite block, or nullptr at the end. Inline: engines call it once
    /// per record.
    const Gate* next() {
        while (!stack_.empty()) {
            Level& level = stack_.back();
            if (level.next == level.circuit->nodes.size()) {
                stack_.pop_back();
                continue;
            }
            const Gate& gate = level.circuit->nodes[level.next++].gate;
            if (gate.kind != GateKind::composite) return &gate;
            if (gate.sub) enter(gate);
        }
        return nullptr;
    }

    /// Outer qubit of operand k of the record `next` returned last.
    std::uint64_t qubit(const Gate& gate, std::size_t k) const { return stack_.back().qubit_map[gate.qubits[k]]; }
    /// Outer classical bit of the block's bit `bit`.
    std::uint64_t clbit(std::uint64_t bit) const {
        const auto& map = stack_.back().clbit_map;
        return map.empty() ? bit : map[bit];
    }

  private:
    struct Level {
        const Circuit* circuit;
        std::size_t next;
        std::vector<std::uint64_t> qubit_map;
        std::vector<std::uint64_t> clbit_map;  // empty: the outer circuit's own bits
    };

    void enter(const Gate& gate);

    std::vector<Level> stack_;
};

}  // namespace zel
