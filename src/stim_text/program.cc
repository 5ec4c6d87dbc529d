/*
 * Walks a circuit in order and turns its detector and observable annotations into sets of
 * classical bits. The collector remembers which bit each measurement wrote, so a distance back can
 * be resolved at the point where it occurs. Observables gather over the whole walk and are copied
 * out only at its end.
 */
#include "stim_text/program.h"

#include <set>
#include <stdexcept>

namespace zel {
namespace {

struct Collector {
    StimProgram& program;
    // The classical bit of each of the circuit's measurements so far.
    std::vector<std::uint64_t> bits;
    std::vector<std::set<std::uint64_t>> observables;

    std::set<std::uint64_t> parity(const Gate& g) const {
        std::set<std::uint64_t> result;
        for (std::uint64_t back : g.records) {
            if (back > bits.size())
                throw std::invalid_argument("stim_program: a " + std::string(gate_info(g.kind).name) +
                                            " reaches before the first measurement");
            // A distance of 1 is the latest measurement. Cancelling goes by classical bit: with
            // bits {4, 5, 4}, distances 1 and 3 both name bit 4 and leave nothing.
            const std::uint64_t b = bits[bits.size() - back];
            if (!result.erase(b)) result.insert(b);
        }
        return result;
    }

    void walk(const Circuit& c, const std::vector<std::uint64_t>& outer) {
        const auto bit = [&](std::uint64_t b) { return outer.empty() ? b : outer.at(b); };
        for (const Node& node : c.nodes) {
            const Gate& g = node.gate;
            if (g.kind == GateKind::measure) {
                bits.push_back(bit(g.clbit));
            } else if (g.kind == GateKind::detector) {
                const std::set<std::uint64_t> set = parity(g);
                program.detectors.emplace_back(set.begin(), set.end());
                program.detector_coords.push_back(g.params);
            } else if (g.kind == GateKind::observable_include) {
                // Indices skipped over become empty sets, so a first include of observable 2 makes
                // three entries.
                if (observables.size() <= g.value) observables.resize(g.value + 1);
                for (std::uint64_t b : parity(g))
                    if (!observables[g.value].erase(b)) observables[g.value].insert(b);
            } else if (g.sub) {
                // Composes the block's bit numbering with the caller's, so nested blocks still
                // report bits of the outermost circuit.
                std::vector<std::uint64_t> map(g.sub->n_clbits);
                for (std::uint64_t k = 0; k < map.size(); ++k)
                    map[k] = bit(g.clbit_map.empty() ? k : g.clbit_map.at(k));
                walk(*g.sub, map);
            }
        }
    }
};

}  // namespace

StimProgram stim_program(const Circuit& circuit) {
    StimProgram program{circuit, {}, {}, {}, {}};
    Collector collector{program, {}, {}};
    collector.walk(circuit, {});
    for (const auto& set : collector.observables) program.observables.emplace_back(set.begin(), set.end());
    return program;
}

}  // namespace zel
