#include "circuit/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "circuit/serialize.h"

namespace zel {

void Fingerprint::add(std::uint64_t value) {
    // A word at a time: a multiply and a shift spread every input bit over the hash.
    hash_ = (hash_ ^ value) * 0x9e3779b97f4a7c15;
    hash_ ^= hash_ >> 29;
}

void Fingerprint::add(double value) { add(std::bit_cast<std::uint64_t>(value)); }

void Fingerprint::add(std::string_view text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (std::size_t at = 0; at < text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, std::min<std::size_t>(8, text.size() - at));
        add(word);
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
        frame.hash.add(static_cast<std::uint64_t>(c->dynamic));
        frame.hash.add(c->nodes.size());
        return frame;
    };
    auto has_block = [](const Gate& gate) {
        return (gate.kind == GateKind::composite || gate.kind == GateKind::if_test) && gate.sub;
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
        if (has_block(gate) && !done.count(gate.sub.get())) {
            stack.push_back(open(gate.sub.get()));  // `frame` is not used again before it is looked up anew
            continue;
        }
        ++frame.next;
        // The serialized record holds every field, so a field added to records is hashed as well.
        frame.hash.add(encode_record(gate));
        frame.hash.add(has_block(gate) ? done.at(gate.sub.get()) : std::uint64_t{0});
    }
}

}  // namespace zel
