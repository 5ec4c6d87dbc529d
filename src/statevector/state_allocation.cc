#include "statevector/state_allocation.h"

#include <complex>
#include <cstdint>
#include <new>
#include <string>

#include "statevector/executor.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zel {
namespace {

// Faults the pages of a fresh buffer in, split across the worker threads: the kernel's zeroing of
// new pages is most of what a large allocation costs, and it spreads over the threads. One request
// per range also saves a trap per page. Advice only: where the system lacks it, the first write
// faults the pages in as usual.
void populate([[maybe_unused]] void* data, [[maybe_unused]] std::uint64_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uint64_t kPage = 4096;
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    parallel_for(bytes, [&](std::uint64_t begin, std::uint64_t end) {
        const std::uintptr_t from = (base + begin + kPage - 1) & ~(kPage - 1);
        const std::uintptr_t to = (base + end) & ~(kPage - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
#endif
}

}  // namespace

void populate_pages(void* data, std::uint64_t bytes) { populate(data, bytes); }

State zero_state(std::uint64_t n_qubits) {
    const std::uint64_t populate_from = 18;  // 4 MB
    if (n_qubits < populate_from || n_qubits >= 64) return State(n_qubits);
    const std::uint64_t count = std::uint64_t{1} << n_qubits;
    State state;
    const auto refuse = [&] { throw_out_of_memory("a state of " + std::to_string(n_qubits) + " qubits", n_qubits + 4); };
    if (count > state.amplitudes.max_size()) refuse();
    try {
        state.amplitudes.reserve(count);
    } catch (const std::bad_alloc&) {
        refuse();
    }
    populate(state.amplitudes.data(), count * sizeof(std::complex<double>));
    state.amplitudes.assign(count, std::complex<double>{0.0, 0.0});
    state.amplitudes[0] = std::complex<double>{1.0, 0.0};
    return state;
}

}  // namespace zel
