#include "circuit/fingerprint.h"

#include <bit>
#include <unordered_map>
#include <vector>

namespace zel {

void Fingerprint::add(std::uint64_t value) {
    for (int k = 0; k < 8; ++k) {
        hash_ ^= (value >> (8 * k)) & 0xff;
        hash_ *= 0x100000001b3;
    }
}

void Fingerprint::add(double value) { add(std::bit_cast<std::uint64_t>(value)); }

void Fingerprint::add(std::string_view text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (unsigned char c : text) {
        hash_ ^= c;
        hash_ *= 0x100000001b3;
    }
}

std::uint64_t structural_fingerprint(const Circuit& circuit) {
    struct Frame {
        const Circuit* circuit;
        NodeList::iterator next;
        Fingerprint hash;
    };
    std::unordered_map<const Circuit*, std::uint64_t> done;
    auto open = [](const Circuit* c) {
        Frame frame{c, c->nodes.begin(), {}};
        frame.hash.add(c->n_qubits);
        frame.hash.add(c->n_clbits);
        frame.hash.add(c->nodes.size());
        return frame;
    };
    std::vector<Frame> stack{open(&circuit)};
    for (;;) {
        Frame& frame = stack.back();
        if (frame.next == NodeList::iterator{}) {
            const std::uint64_t value = frame.hash.value();
            const Circuit* finished = frame.circuit;
            stack.pop_back();
            if (stack.empty()) return value;
            done.emplace(finished, value);
            continue;
        }
        const Gate& gate = frame.next->gate;
        if (gate.kind == GateKind::composite && gate.sub && !done.count(gate.sub.get())) {
            stack.push_back(open(gate.sub.get()));  // `frame` is not used again before it is looked up anew
            continue;
        }
        ++frame.next;
        Fingerprint& hash = frame.hash;
        hash.add(static_cast<std::uint64_t>(gate.kind));
        hash.add(static_cast<std::uint64_t>(gate.qubits.size()));
        for (std::uint64_t q : gate.qubits) hash.add(q);
        hash.add(static_cast<std::uint64_t>(gate.params.size()));
        for (double p : gate.params) hash.add(p);
        hash.add(gate.clbit);
        hash.add(gate.label);
        hash.add(gate.kind == GateKind::composite && gate.sub ? done.at(gate.sub.get()) : std::uint64_t{0});
    }
}

}  // namespace zel
