#include "statevector/points.h"

#include <atomic>
#include <exception>
#include <mutex>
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
    // Each thread takes the next point until none is left, so all of them finish within a point of
    // each other and the calling thread, the one that sees signals, checks until the last point is
    // taken. A failure stops the taking of later points and is reported as the lowest point's
    // failure, as the loop above would; an interrupt also stops the points in progress.
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> end{m};  // no point at or past it is started
    std::atomic<bool> interrupted{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::uint64_t failed_point = m;
    auto fail = [&](std::uint64_t i) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (failure && failed_point <= i) return;
        failure = std::current_exception();
        failed_point = i;
        end.store(i);
    };
    parallel_for(std::uint64_t{num_threads()} * kParallelThreshold, [&](std::uint64_t, std::uint64_t) {
        const InterruptWatch watch(interrupted);
        for (;;) {
            std::uint64_t i = 0;
            try {
                check_interrupt();
                i = next.fetch_add(1);
                if (i >= end.load()) return;
                f(i);
                advance_progress(progress, ProgressUnit::points, 1);
            } catch (const Interrupted&) {
                interrupted.store(true);
                fail(0);
                return;
            } catch (...) {
                fail(i);
                return;
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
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
