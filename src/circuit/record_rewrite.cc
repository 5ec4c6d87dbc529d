#include "circuit/record_rewrite.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zel {

Circuit rewrite_records(const Circuit& root, const std::function<bool(const Gate&)>& enter,
                        const std::function<void(const Gate&, Circuit&)>& rewrite) {
    struct Frame {
        const Circuit* source;
        Circuit out;
        std::uint64_t next = 0;
    };
    std::unordered_map<const Circuit*, std::shared_ptr<const Circuit>> done;
    std::vector<Frame> stack;
    // The dynamic flag goes with every copy: a rewrite must not turn collapsing measurements into
    // deferred ones.
    stack.push_back({&root, Circuit(root.n_qubits, root.name, root.dynamic)});
    while (true) {
        Frame& frame = stack.back();
        if (frame.next == frame.source->nodes.size()) {
            frame.out.n_clbits = frame.source->n_clbits;
            if (stack.size() == 1) {
                frame.out.qregs = root.qregs;
                frame.out.cregs = root.cregs;
                return std::move(frame.out);
            }
            done.emplace(frame.source, std::make_shared<const Circuit>(std::move(frame.out)));
            stack.pop_back();
            continue;
        }
        const Gate& gate = frame.source->nodes[frame.next].gate;
        if (gate.sub && enter(gate)) {
            auto it = done.find(gate.sub.get());
            if (it == done.end()) {
                const Circuit* sub = gate.sub.get();
                stack.push_back({sub, Circuit(sub->n_qubits, sub->name, sub->dynamic)});  // frame is invalid from here
                continue;
            }
            Gate copy = gate;
            copy.sub = it->second;
            frame.out.append_node(std::move(copy));
        } else {
            rewrite(gate, frame.out);
        }
        ++frame.next;
    }
}

}  // namespace zel
