/*
 * Keeps one progress pointer per thread, which nested scopes swap and restore in reverse order.
 */
#include "circuit/progress.h"

namespace zel {
namespace {

thread_local Progress* current = nullptr;

}  // namespace

ProgressScope::ProgressScope(Progress* progress) : previous_(current) { current = progress; }

ProgressScope::~ProgressScope() { current = previous_; }

Progress* current_progress() { return current; }

void expect_progress(ProgressUnit unit, std::uint64_t total) {
    if (current && current->unit == unit) {
        std::uint64_t unknown = 0;
        // The exchange succeeds only while the total is still 0, so the first non-zero total
        // stands.
        current->total.compare_exchange_strong(unknown, total, std::memory_order_relaxed);
    }
}

}  // namespace zel
