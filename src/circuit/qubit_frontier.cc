/*
 * Erasing a low qubit zeroes its slot, while a high one loses its map entry; get() returns 0 for
 * both.
 */
#include "circuit/qubit_frontier.h"

namespace zel {

void QubitFrontier::set(std::uint64_t qubit, std::uint64_t value) {
    if (qubit < kDenseLimit) {
        if (qubit >= dense_.size()) dense_.resize(qubit + 1, 0);
        dense_[qubit] = value;
    } else {
        sparse_[qubit] = value;
    }
}

void QubitFrontier::erase(std::uint64_t qubit) noexcept {
    if (qubit < kDenseLimit) {
        // A slot past the end already reads as 0, and growing the list could throw.
        if (qubit < dense_.size()) dense_[qubit] = 0;
    } else {
        sparse_.erase(qubit);
    }
}

void QubitFrontier::clear() noexcept {
    dense_.clear();
    sparse_.clear();
}

}  // namespace zel
