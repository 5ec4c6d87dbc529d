#include "statevector/state_allocation.h"

#include <complex>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zel {
namespace {

constexpr std::uint64_t kHugePage = std::uint64_t{1} << 21;

// The advice only covers whole huge pages inside the buffer; it must come before the first touch,
// which is what faults the pages in.
void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto stop = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);  // advice only
#endif
}

}  // namespace

State zero_state(std::uint64_t n_qubits) {
    const std::uint64_t huge_from = 18;  // 4 MB: two huge pages
    if (n_qubits < huge_from || n_qubits >= 64) return State(n_qubits);
    const std::uint64_t count = std::uint64_t{1} << n_qubits;
    State state;
    if (count > state.amplitudes.max_size()) throw std::bad_alloc();
    state.amplitudes.reserve(count);
    advise_huge_pages(state.amplitudes.data(), count * sizeof(std::complex<double>));
    state.amplitudes.assign(count, std::complex<double>{0.0, 0.0});
    state.amplitudes[0] = std::complex<double>{1.0, 0.0};
    return state;
}

}  // namespace zel
