/*
 * Walks a circuit's records in order until one matches, then describes its place from the record
 * outwards through the enclosing blocks. The walk offers each block as a record first, so a block
 * can itself be the match or be entered.
 */
#include "circuit/locate.h"

#include <vector>

#include "circuit/record_walk.h"

namespace zel {

std::string describe_block(const Gate& gate) {
    std::string text = "block '";
    // Messages travel as C strings: a NUL in the label would end the message there.
    for (const char c : gate.label.empty() ? std::string("circ") : gate.label) {
        if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text + "'";
}

std::string locate_gate(const Circuit& circuit, const std::function<bool(const Gate&)>& match, bool inside_blocks) {
    RecordWalk walk(circuit, RecordWalk::Blocks::offered);
    for (const Gate* record; (record = walk.next());) {
        const Gate& gate = *record;
        const bool eligible = !inside_blocks || walk.depth() > 1;
        if (gate.kind == GateKind::composite && gate.sub) {
            if (!(eligible && match(gate))) {
                // A snapshot seen before is not entered again: had it held a match, the search
                // would have ended there.
                if (walk.first_visit(gate)) walk.enter(gate);
                continue;
            }
        } else if (!eligible || !match(gate)) {
            continue;
        }
        std::string where = gate.kind == GateKind::composite ? describe_block(gate) : std::string(gate_info(gate.kind).name);
        // Counts down from the innermost level to the circuit itself, which has no block to name.
        for (std::size_t depth = walk.depth(); depth-- > 0;) {
            where += " at position " + std::to_string(walk.position(depth));
            if (walk.block(depth)) where += " of " + describe_block(*walk.block(depth));
        }
        return where;
    }
    return {};
}

}  // namespace zel
