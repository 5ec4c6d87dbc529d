/*
 * Keeps two permutations that are inverses of each other, starting from the identity, so that
 * lookups in either direction take one step.
 */
#include "statevector/qubit_layout.h"

#include <numeric>
#include <utility>

namespace zel {

QubitLayout::QubitLayout(std::uint64_t n_qubits) : to_physical_(n_qubits), to_logical_(n_qubits) {
    std::iota(to_physical_.begin(), to_physical_.end(), std::uint64_t{0});
    std::iota(to_logical_.begin(), to_logical_.end(), std::uint64_t{0});
}

bool QubitLayout::is_identity() const {
    for (std::uint64_t q = 0; q < to_physical_.size(); ++q)
        if (to_physical_[q] != q) return false;
    return true;
}

void QubitLayout::exchange(std::uint64_t a, std::uint64_t b) {
    // Swapping the qubits first lets the next two lines rebuild their inverse entries from the new
    // occupants; a == b changes nothing.
    std::swap(to_logical_[a], to_logical_[b]);
    to_physical_[to_logical_[a]] = a;
    to_physical_[to_logical_[b]] = b;
}

}  // namespace zel
