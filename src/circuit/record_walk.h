#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "circuit/circuit.h"

namespace zel {

/// The one walk of a circuit's records in order, composite blocks entered through their qubit and
/// classical-bit maps, with a stack of its own because blocks nest deeper than the C++ stack. Every record
/// but a composite block is handed out (an if_test too: its caller decides whether to enter it, with
/// `enter`); with Blocks::offered the composite blocks too.
class RecordWalk {
  public:
    /// Which blocks the walk enters.
    enum class Blocks : std::uint8_t {
        /// Every composite block where it stands.
        each,
        /// A snapshot that many blocks share once, at its first block, for callers that ask about the
        /// records themselves (is there noise anywhere?) rather than run them.
        distinct,
        /// None by itself: composite blocks are handed out too, and the caller enters those it wants
        /// (each snapshot once where `first_visit` says so).
        offered,
    };

    explicit RecordWalk(const Circuit& circuit, Blocks blocks = Blocks::each);
    /// Starting from the qubits `qubit_map` gives the circuit's own.
    RecordWalk(const Circuit& circuit, std::span<const std::uint64_t> qubit_map);

    /// The next record that is not a composite block (but for Blocks::offered), or nullptr at the end. Inline: engines call it once
    /// per record.
    const Gate* next() {
        while (!stack_.empty()) {
            Level& level = stack_.back();
            if (level.at == NodeList::iterator{}) {
                if (level.tag >= 0) left_.push_back(level.tag);
                ++boundaries_;
                stack_.pop_back();
                continue;
            }
            const Gate& gate = level.at->gate;
            ++level.at;
            ++level.next;
            if (gate.kind != GateKind::composite || blocks_ == Blocks::offered) return &gate;
            ++boundaries_;
            if (gate.sub && first_visit(gate)) enter(gate);
        }
        return nullptr;
    }

    /// Outer qubit of operand k of the record `next` returned last.
    std::uint64_t qubit(const Gate& gate, std::size_t k) const { return stack_.back().outer(gate.qubits[k]); }
    /// Outer classical bit of the block's bit `bit`.
    std::uint64_t clbit(std::uint64_t bit) const {
        return map_clbit(stack_.back().clbit_map, bit);
    }

    /// Walks into the block of the record `next` returned last (an if_test whose caller takes its
    /// branch); its records come next. A `tag` of 0 or more is handed back by `left` once the block ends.
    void enter(const Gate& block, std::int64_t tag = -1);

    /// False when the walk visits distinct blocks and has entered this block's snapshot before.
    bool first_visit(const Gate& block) { return blocks_ == Blocks::each || seen_.insert(block.sub.get()).second; }

    /// The tags of the entered blocks that have ended since the last call, innermost first; the caller
    /// clears it.
    std::vector<std::int64_t>& left() { return left_; }

    /// Levels of blocks around the record `next` returned last: 1 at the top.
    std::size_t depth() const { return stack_.size(); }
    /// At level `level` (0 the top) of that record, the position of the record or of the block it sits in.
    std::size_t position(std::size_t level) const { return stack_[level].next - 1; }
    /// The record that opened level `level`; null at the top.
    const Gate* block(std::size_t level) const { return stack_[level].block; }

    /// How many composite records and block ends the walk has passed: a change between two records
    /// means a block boundary lies between them, even an empty block.
    std::uint64_t boundaries() const { return boundaries_; }

  private:
    struct Level {
        const Circuit* circuit;
        std::size_t next;       // the position of the next record
        NodeList::iterator at;  // the next record; an iterator, as indexing a node list searches its chunks
        std::vector<std::uint64_t> qubit_map;  // empty at the top of a walk of the circuit's own qubits
        std::vector<std::uint64_t> clbit_map;  // empty: the outer circuit's own bits
        std::int64_t tag = -1;
        const Gate* block = nullptr;

        std::uint64_t outer(std::uint64_t q) const { return qubit_map.empty() ? q : qubit_map[q]; }
    };

    std::vector<Level> stack_;
    std::vector<std::int64_t> left_;
    std::uint64_t boundaries_ = 0;
    Blocks blocks_ = Blocks::each;
    std::unordered_set<const Circuit*> seen_;  // Blocks::distinct: the snapshots entered
};

}  // namespace zel
