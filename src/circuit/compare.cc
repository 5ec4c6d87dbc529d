#include "circuit/compare.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/interrupt.h"

namespace zel {
namespace {

// Records between two interrupt checks: a check reads the clock.
constexpr std::uint64_t kRecordsPerCheck = 1024;

struct PairHash {
    template <class A, class B>
    std::size_t operator()(const std::pair<A, B>& p) const {
        return std::hash<A>()(p.first) * 0x9e3779b97f4a7c15ULL ^ std::hash<B>()(p.second);
    }
    std::size_t operator()(const std::tuple<const NodeChunk*, const NodeChunk*, std::uint64_t>& t) const {
        return (*this)(std::pair(std::get<0>(t), std::get<1>(t))) * 31 ^ std::get<2>(t);
    }
};

// The fields a record holds itself; sub-circuits are compared by Comparison.
bool same_fields(const Gate& a, const Gate& b) {
    if (a.kind != b.kind || a.qubits != b.qubits || a.label != b.label || a.clbit != b.clbit ||
        a.params.size() != b.params.size() || !a.sub != !b.sub || a.clbits != b.clbits || a.value != b.value ||
        a.clbit_map != b.clbit_map || a.exprs != b.exprs || a.flip.has_value() != b.flip.has_value() ||
        a.flip_one.has_value() != b.flip_one.has_value())
        return false;
    const auto same_bits = [](double x, double y) {
        return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    };
    if (a.flip && !same_bits(*a.flip, *b.flip)) return false;
    if (a.flip_one && !same_bits(*a.flip_one, *b.flip_one)) return false;
    return std::equal(a.params.begin(), a.params.end(), b.params.begin(), same_bits) &&
           std::equal(a.matrix.begin(), a.matrix.end(), b.matrix.begin(), b.matrix.end(),
                      [&](const std::complex<double>& x, const std::complex<double>& y) {
                          return same_bits(x.real(), y.real()) && same_bits(x.imag(), y.imag());
                      });
}

// One comparison: a queue of sub-circuit pairs still to compare, and every pair of sub-circuits and
// of node-list prefixes already compared or queued. The answer is the conjunction of all of them, so
// a pair met again adds nothing and is skipped: shared and self-appended blocks cost their distinct
// structure once, and no walk recurses into blocks.
class Comparison {
  public:
    bool records(const Gate& a, const Gate& b) {
        if (!same_fields(a, b)) return false;
        if (a.sub != b.sub && circuits_seen_.insert({a.sub.get(), b.sub.get()}).second)
            queue_.emplace_back(a.sub.get(), b.sub.get());
        return true;
    }

    bool circuits(const Circuit& a, const Circuit& b) {
        if (&a == &b) return true;
        return a.n_qubits == b.n_qubits && a.n_clbits == b.n_clbits && a.name == b.name &&
               a.is_dynamic() == b.is_dynamic() && lists(a.nodes, b.nodes);
    }

    bool finish() {
        while (!queue_.empty()) {
            auto [a, b] = queue_.back();
            queue_.pop_back();
            if (!circuits(*a, *b)) return false;
        }
        return true;
    }

  private:
    // Walks both lists from the end, a stretch at a time between chunk boundaries of either. The chunk
    // holding node pos - 1 and pos determine the prefix [0, pos), so a (chunk, chunk, pos) met before
    // means the rest was compared or queued already.
    bool lists(const NodeList& a, const NodeList& b) {
        if (a.size() != b.size()) return false;
        const NodeChunk* chunk_a = a.last_chunk();
        const NodeChunk* chunk_b = b.last_chunk();
        std::uint64_t pos = a.size();
        while (pos > 0) {
            while (chunk_a->start >= pos) chunk_a = chunk_a->prev.get();
            while (chunk_b->start >= pos) chunk_b = chunk_b->prev.get();
            if (chunk_a == chunk_b || !prefixes_seen_.insert({chunk_a, chunk_b, pos}).second) return true;
            const std::uint64_t low = std::max(chunk_a->start, chunk_b->start);
            for (std::uint64_t i = pos; i-- > low;) {
                if (++records_since_check_ == kRecordsPerCheck) {
                    records_since_check_ = 0;
                    check_interrupt();
                }
                if (!records(chunk_a->nodes[i - chunk_a->start].gate, chunk_b->nodes[i - chunk_b->start].gate))
                    return false;
            }
            pos = low;
        }
        return true;
    }

    std::vector<std::pair<const Circuit*, const Circuit*>> queue_;
    std::unordered_set<std::pair<const Circuit*, const Circuit*>, PairHash> circuits_seen_;
    std::unordered_set<std::tuple<const NodeChunk*, const NodeChunk*, std::uint64_t>, PairHash> prefixes_seen_;
    std::uint64_t records_since_check_ = 0;
};

}  // namespace

bool same_record(const Gate& a, const Gate& b) {
    Comparison comparison;
    return comparison.records(a, b) && comparison.finish();
}

bool same_structure(const Circuit& a, const Circuit& b) {
    Comparison comparison;
    return comparison.circuits(a, b) && comparison.finish();
}

}  // namespace zel
