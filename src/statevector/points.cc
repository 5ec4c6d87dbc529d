#include "statevector/points.h"

#include <stdexcept>
#include <string>

#include "statevector/executor.h"
#include "circuit/progress.h"
#include "statevector/interrupt.h"

namespace zel {

void for_each_point(std::uint64_t m, std::uint64_t n_qubits, const std::function<void(std::uint64_t)>& f) {
    Progress* progress = current_progress();
    const bool small = n_qubits < 64 && (std::uint64_t{1} << n_qubits) < kParallelThreshold;
    if (!small || num_threads() == 1 || m < 2 || m > UINT64_MAX / kParallelThreshold) {
        for (std::uint64_t i = 0; i < m; ++i) {
            check_interrupt();
            f(i);
            advance_progress(progress, ProgressUnit::points, 1);
        }
        return;
    }
    // parallel_for keeps short ranges on one thread, so each point is stretched over a span of
    // kParallelThreshold indices; the range that holds the start of a span runs that point.
    const std::uint64_t span = kParallelThreshold;
    parallel_for(m * span, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = (begin + span - 1) / span; i * span < end; ++i) {
            check_interrupt();
            f(i);
            advance_progress(progress, ProgressUnit::points, 1);
        }
    });
}

void for_each_bound_point(const Circuit& circuit, std::span<const double> points, std::uint64_t m, bool parallel,
                          const std::function<void(std::uint64_t, const Circuit&)>& f) {
    const std::uint64_t p = circuit.parameters().size();
    if (p != 0 ? points.size() / p != m || points.size() % p != 0 : !points.empty())
        throw std::invalid_argument("zel: expected " + std::to_string(m) + " points of " + std::to_string(p) +
                                    " values");
    auto one = [&](std::uint64_t i) { f(i, circuit.bind(points.subspan(i * p, p))); };
    if (parallel) {
        for_each_point(m, circuit.n_qubits, one);
    } else {
        for (std::uint64_t i = 0; i < m; ++i) {
            check_interrupt();
            one(i);
            advance_progress(ProgressUnit::points, 1);
        }
    }
}

}  // namespace zel
