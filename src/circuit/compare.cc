#include "circuit/compare.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace zel {

bool same_record(const Gate& a, const Gate& b) {
    if (a.kind != b.kind || a.qubits != b.qubits || a.label != b.label || a.clbit != b.clbit ||
        a.params.size() != b.params.size() || a.clbits != b.clbits || a.value != b.value ||
        a.clbit_map != b.clbit_map || a.flip.has_value() != b.flip.has_value())
        return false;
    const bool same_params = std::equal(a.params.begin(), a.params.end(), b.params.begin(), [](double x, double y) {
        return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    });
    if (!same_params) return false;
    if (a.flip && std::bit_cast<std::uint64_t>(*a.flip) != std::bit_cast<std::uint64_t>(*b.flip)) return false;
    // Shared snapshots are the common case, so the pointer test saves the walk.
    if (a.sub == b.sub) return true;
    return a.sub && b.sub && same_structure(*a.sub, *b.sub);
}

bool same_structure(const Circuit& a, const Circuit& b) {
    if (&a == &b) return true;
    return a.n_qubits == b.n_qubits && a.n_clbits == b.n_clbits && a.name == b.name &&
           a.is_dynamic() == b.is_dynamic() && std::equal(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end(),
                      [](const Node& x, const Node& y) { return same_record(x.gate, y.gate); });
}

}  // namespace zel
