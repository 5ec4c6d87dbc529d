#include "circuit/record_rewrite.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/record_walk.h"

namespace zel {

Circuit rewrite_records(const Circuit& root, const std::function<bool(const Gate&)>& enter,
                        const std::function<void(const Gate&, Circuit&)>& rewrite) {
    // The copies being written, one per level of the walk: a block's copy is finished, and its record
    // written into the level above, once the walk leaves the block.
    struct Open {
        const Gate* block;
        Circuit out;
    };
    std::unordered_map<const Circuit*, std::shared_ptr<const Circuit>> done;
    std::vector<Open> open;
    // The dynamic flag goes with every copy: a rewrite must not turn collapsing measurements into
    // deferred ones.
    open.push_back({nullptr, Circuit(root.n_qubits, root.name, root.dynamic)});
    RecordWalk walk(root, RecordWalk::Blocks::offered);
    const auto finish_left = [&] {
        for (std::size_t k = walk.left().size(); k > 0; --k) {
            Open finished = std::move(open.back());
            open.pop_back();
            const Circuit* source = finished.block->sub.get();
            finished.out.n_clbits = source->n_clbits;
            auto copy = std::make_shared<const Circuit>(std::move(finished.out));
            done.emplace(source, copy);
            Gate record = *finished.block;
            record.sub = std::move(copy);
            open.back().out.append_node(std::move(record));
        }
        walk.left().clear();
    };
    for (const Gate* gate; (gate = walk.next());) {
        finish_left();
        if (gate->sub && enter(*gate)) {
            if (auto it = done.find(gate->sub.get()); it != done.end()) {
                Gate copy = *gate;
                copy.sub = it->second;
                open.back().out.append_node(std::move(copy));
            } else {
                const Circuit* sub = gate->sub.get();
                open.push_back({gate, Circuit(sub->n_qubits, sub->name, sub->dynamic)});
                walk.enter(*gate, 0);
            }
        } else {
            rewrite(*gate, open.back().out);
        }
    }
    finish_left();
    Circuit out = std::move(open.back().out);
    out.n_clbits = root.n_clbits;
    out.qregs = root.qregs;
    out.cregs = root.cregs;
    return out;
}

}  // namespace zel
