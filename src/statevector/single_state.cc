/*
 * Builds the all-zeros basis state, turning both ways the vector can refuse its size into one
 * out-of-memory error, and prints a state line by line.
 */
#include "statevector/single_state.h"

#include <new>
#include <stdexcept>
#include <string>

#include "circuit/state.h"
#include "statevector/state_allocation.h"

namespace zel {

SingleState::SingleState(std::uint64_t n_qubits) {
    if (n_qubits >= 64)
        throw std::length_error("zel: a state of " + std::to_string(n_qubits) +
                                " qubits cannot be indexed; at most 63 qubits are supported");
    const std::uint64_t count = std::uint64_t{1} << n_qubits;
    const auto refuse = [&] {
        // 2^n amplitudes of 8 bytes each take 2^(n+3) bytes.
        throw_out_of_memory("a single-precision state of " + std::to_string(n_qubits) + " qubits", n_qubits + 3);
    };
    // Past max_size the vector would throw std::length_error, which the handler below does not
    // catch.
    if (count > amplitudes.max_size()) refuse();
    try {
        if (n_qubits >= 19) {  // 4 MB and more: fault the pages in on every worker thread at once
            amplitudes.reserve(count);
            populate_pages(amplitudes.data(), count * sizeof(std::complex<float>));
        }
        // After the reserve above this does not reallocate, so it writes to the pages just
        // populated.
        amplitudes.assign(count, std::complex<float>{0.0f, 0.0f});
    } catch (const std::bad_alloc&) {
        refuse();
    }
    amplitudes[0] = {1.0f, 0.0f};
}

std::string SingleState::print() const {
    if (size() == 0) return {};
    // Finds the smallest n with 2^n >= size(): 8 amplitudes give n = 3.
    std::uint64_t n = 0;
    while (n < 64 && (std::uint64_t{1} << n) < size()) ++n;
    std::string out;
    for (std::uint64_t i = 0; i < size(); ++i) {
        out += basis_label(i, n) + ": " + format_amplitude(std::complex<double>(amplitudes[i])) + "\n";
    }
    return out;
}

}  // namespace zel
