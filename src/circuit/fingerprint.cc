#include "circuit/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "circuit/record_walk.h"
#include "circuit/serialize.h"

namespace zel {

void Fingerprint::add(std::uint64_t value) {
    // A word at a time: a multiply and a shift spread every input bit over the hash.
    hash_ = (hash_ ^ value) * 0x9e3779b97f4a7c15;
    // The multiply carries bits only upward, so the high half is folded down to let it affect the
    // low bits too.
    hash_ ^= hash_ >> 29;
}

void Fingerprint::add(double value) { add(std::bit_cast<std::uint64_t>(value)); }

void Fingerprint::add(std::string_view text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (std::size_t at = 0; at < text.size(); at += 8) {
        // Zeroed for each step, so a short tail is padded: 10 bytes give two words, the second
        // holding 2 bytes of text and 6 zeros.
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, std::min<std::size_t>(8, text.size() - at));
        add(word);
    }
}

std::uint64_t structural_fingerprint(const Circuit& circuit) {
    // The hashes being formed, one per level of the walk: a block's record is hashed, with the value of
    // its snapshot, once the walk leaves the block. A snapshot shared by many blocks is hashed once.
    struct Open {
        const Gate* block;
        Fingerprint hash;
    };
    auto opened = [](const Circuit* c, const Gate* block) {
        Open open{block, {}};
        open.hash.add(c->n_qubits);
        open.hash.add(c->n_clbits);
        open.hash.add(static_cast<std::uint64_t>(c->dynamic));
        open.hash.add(c->nodes.size());
        return open;
    };
    auto has_block = [](const Gate& gate) {
        return (gate.kind == GateKind::composite || gate.kind == GateKind::if_test) && gate.sub;
    };
    std::unordered_map<const Circuit*, std::uint64_t> done;
    std::vector<Open> open{opened(&circuit, nullptr)};
    const auto hash_record = [&](const Gate& gate) {
        // The serialized record holds every field, so a field added to records is hashed as well.
        open.back().hash.add(encode_record(gate));
        open.back().hash.add(has_block(gate) ? done.at(gate.sub.get()) : std::uint64_t{0});
    };
    RecordWalk walk(circuit, RecordWalk::Blocks::offered);
    const auto finish_left = [&] {
        for (std::size_t k = walk.left().size(); k > 0; --k) {
            const Open finished = std::move(open.back());
            open.pop_back();
            done.emplace(finished.block->sub.get(), finished.hash.value());
            hash_record(*finished.block);
        }
        walk.left().clear();
    };
    for (const Gate* gate; (gate = walk.next());) {
        finish_left();
        if (has_block(*gate) && !done.count(gate->sub.get())) {
            open.push_back(opened(gate->sub.get(), gate));
            walk.enter(*gate, 0);
        } else {
            hash_record(*gate);
        }
    }
    finish_left();
    return open.back().hash.value();
}

}  // namespace zel
