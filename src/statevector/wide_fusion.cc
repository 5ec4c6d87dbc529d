#include "statevector/wide_fusion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "circuit/record_walk.h"

namespace zel {
namespace {

struct Item {
    const Gate* gate;
    std::vector<std::uint64_t> qubits;
    std::uint64_t mask = 0;     // every qubit of the gate
    std::uint64_t diagonal = 0; // the qubits on which it is block-diagonal (controls, phases)
};

// Positions, among the gate's operands, on which the gate is block-diagonal in the computational
// basis: two gates that overlap only on such qubits commute.
std::uint64_t diagonal_operands(GateKind kind) {
    switch (kind) {
        case GateKind::z:
        case GateKind::s:
        case GateKind::sdg:
        case GateKind::t:
        case GateKind::tdg:
        case GateKind::rz: return 0b1;
        case GateKind::cz:
        case GateKind::cp:
        case GateKind::crz: return 0b11;
        case GateKind::ch:
        case GateKind::cx:
        case GateKind::cy:
        case GateKind::crx:
        case GateKind::cry:
        case GateKind::cu:
        case GateKind::cswap: return 0b1;
        case GateKind::ccx: return 0b11;
        default: return 0;
    }
}

bool is_diagonal(const Item& item) { return item.diagonal == item.mask; }

// Per amplitude, in complex multiply-adds, of the gate on its own kernel.
double lone_cost(const Item& item, const WideFusionOptions& options) {
    const auto m = static_cast<double>(std::uint64_t{1} << item.qubits.size());
    if (is_diagonal(item)) return 1.0 + options.pass_cost;
    if (options.dense_only || item.qubits.size() == 1) return m + options.pass_cost;
    return 1.0 + options.pass_cost;  // controlled and permutation kernels touch few amplitudes
}

// A diagonal group costs one product per amplitude, whatever its width.
double group_cost(std::uint64_t qubits, bool diagonal, const WideFusionOptions& options) {
    return (diagonal ? 1.0 : static_cast<double>(std::uint64_t{1} << qubits)) + options.pass_cost;
}

class Planner {
  public:
    Planner(FusionSink& sink, const WideFusionOptions& options) : sink_(sink), options_(options) {}

    void add(const Gate& gate, std::vector<std::uint64_t> qubits) {
        Item item{&gate, std::move(qubits)};
        const std::uint64_t diagonal = diagonal_operands(gate.kind);
        for (std::size_t i = 0; i < item.qubits.size(); ++i) {
            const std::uint64_t bit = std::uint64_t{1} << item.qubits[i];
            item.mask |= bit;
            if ((diagonal >> i) & 1) item.diagonal |= bit;
        }
        items_.push_back(std::move(item));
    }

    // Hands on every pending gate in groups and forgets them.
    void flush() {
        const std::size_t count = items_.size();
        std::vector<bool> taken(count, false);
        const std::uint64_t max_qubits = std::clamp<std::uint64_t>(options_.max_qubits, 1, 6);
        FusionGroup group;
        std::size_t first = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (taken[i]) continue;
            taken[i] = true;
            std::uint64_t mask = items_[i].mask;
            group.gates.emplace_back(items_[i].gate, items_[i].qubits);
            double cost = lone_cost(items_[i], options_);
            bool diagonal = is_diagonal(items_[i]);
            std::uint64_t blocked_general = 0;   // qubits on which a skipped gate acts non-diagonally
            std::uint64_t blocked_diagonal = 0;  // qubits on which a skipped gate acts diagonally
            std::uint64_t looked = 0;
            // A gate wider than the dense kernel (a multi-controlled X on 7 or more qubits) stays
            // alone, with its own kernel: other gates on its qubits would make it a dense matrix.
            const bool alone = items_[i].qubits.size() > 6;
            for (std::size_t j = std::max(first, i + 1); !alone && j < count && looked < options_.lookahead; ++j) {
                if (taken[j]) continue;
                ++looked;
                const Item& item = items_[j];
                const std::uint64_t general = item.mask & ~item.diagonal;
                const bool commutes =
                    (general & (blocked_general | blocked_diagonal)) == 0 && (item.diagonal & blocked_general) == 0;
                if (commutes) {
                    const std::uint64_t wider = mask | item.mask;
                    const auto width = static_cast<std::uint64_t>(std::popcount(wider));
                    const bool stays_diagonal = diagonal && is_diagonal(item);
                    const double wider_cost = group_cost(width, stays_diagonal, options_);
                    const bool fits = width <= (stays_diagonal ? 6 : max_qubits);
                    // Within the group's qubits a gate is free, unless it makes a diagonal group dense.
                    const bool free = wider == mask && (stays_diagonal == diagonal || fits);
                    if (free || (fits && wider_cost <= cost + lone_cost(item, options_))) {
                        taken[j] = true;
                        mask = wider;
                        diagonal = stays_diagonal;
                        cost = wider_cost;
                        group.gates.emplace_back(item.gate, item.qubits);
                        continue;
                    }
                }
                blocked_general |= general;
                blocked_diagonal |= item.diagonal;
                if (!diagonal && (mask & ~blocked_general) == 0 &&
                    static_cast<std::uint64_t>(std::popcount(mask)) >= max_qubits)
                    break;
            }
            while (first < count && taken[first]) ++first;
            for (std::size_t q = 0; q < 64; ++q)
                if ((mask >> q) & 1) group.group_qubits.push_back(q);
            if (group.gates.size() == 1) group.group_qubits = group.gates[0].second;  // a lone gate keeps its operand order
            sink_.group(group);
            group.gates.clear();
            group.group_qubits.clear();
        }
        items_.clear();
    }

  private:
    FusionSink& sink_;
    const WideFusionOptions& options_;
    std::vector<Item> items_;
};

}  // namespace

void walk_wide_groups(const Circuit& circuit, std::span<const std::uint64_t> qubit_map, FusionSink& sink,
                      const WideFusionOptions& options) {
    Planner planner(sink, options);
    for (RecordWalk walk(circuit, qubit_map); const Gate* gate = walk.next();) {
        switch (gate->kind) {
            case GateKind::measure:
            case GateKind::barrier:
            case GateKind::detector:
            case GateKind::observable_include: break;
            case GateKind::probe:
                planner.flush();
                sink.probe(gate->label);
                break;
            default: {
                std::vector<std::uint64_t> mapped(gate->qubits.size());
                for (std::size_t i = 0; i < mapped.size(); ++i) mapped[i] = walk.qubit(*gate, i);
                planner.add(*gate, std::move(mapped));
            }
        }
    }
    planner.flush();
}

}  // namespace zel
