#include "circuit/locate.h"

#include <unordered_set>
#include <vector>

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
    struct Frame {
        const Circuit* circuit;
        NodeList::iterator next;
        std::uint64_t position;  // of the node after `next`'s predecessor: one past the last visited
        const Gate* block;       // the record that opened this frame; null at the top
    };
    std::vector<Frame> stack{{&circuit, circuit.nodes.begin(), 0, nullptr}};
    std::unordered_set<const Circuit*> seen{&circuit};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == NodeList::iterator{}) {
            stack.pop_back();
            continue;
        }
        const Gate& gate = frame.next->gate;
        ++frame.next;
        ++frame.position;
        const bool eligible = !inside_blocks || stack.size() > 1;
        if (gate.kind == GateKind::composite && gate.sub) {
            if (eligible && match(gate)) {
                // fall through to the description below
            } else {
                if (seen.insert(gate.sub.get()).second)
                    stack.push_back({gate.sub.get(), gate.sub->nodes.begin(), 0, &gate});
                continue;
            }
        } else if (!eligible || !match(gate)) {
            continue;
        }
        std::string where = gate.kind == GateKind::composite ? describe_block(gate) : std::string(gate_info(gate.kind).name);
        for (std::size_t depth = stack.size(); depth-- > 0;) {
            where += " at position " + std::to_string(stack[depth].position - 1);
            if (stack[depth].block) where += " of " + describe_block(*stack[depth].block);
        }
        return where;
    }
    return {};
}

}  // namespace zel
