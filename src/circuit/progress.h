#pragma once

#include <atomic>
#include <cstdint>

namespace zel {

/// What a long call counts its work in.
enum class ProgressUnit { shots, points, steps };

/// How far a long call has come. Engines add the units they finish; the host reads `done` and
/// `total` from its interrupt poll to show a progress bar. A total of 0 is not known yet. Counting
/// reads no engine state and draws nothing, so results are the same with or without it.
struct Progress {
    explicit Progress(ProgressUnit unit, std::uint64_t total = 0) : unit(unit), total(total) {}
    const ProgressUnit unit;
    std::atomic<std::uint64_t> total;
    std::atomic<std::uint64_t> done{0};
};

/// For its lifetime, makes `progress` the calling thread's: the work this thread's calls do in its
/// unit counts into it. A scope restores the one it replaced.
class ProgressScope {
  public:
    explicit ProgressScope(Progress* progress);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    Progress* previous_;
};

/// The calling thread's progress, or nullptr. Work handed to worker threads counts through it.
Progress* current_progress();

/// Adds `units` to `progress` when it counts in `unit`; nothing for a null progress.
inline void advance_progress(Progress* progress, ProgressUnit unit, std::uint64_t units) {
    if (progress && progress->unit == unit) progress->done.fetch_add(units, std::memory_order_relaxed);
}

/// Adds `units` to the calling thread's progress when it counts in `unit`.
inline void advance_progress(ProgressUnit unit, std::uint64_t units) {
    advance_progress(current_progress(), unit, units);
}

/// Sets the total of the calling thread's progress, when it counts in `unit` and nobody set it yet.
void expect_progress(ProgressUnit unit, std::uint64_t total);

}  // namespace zel
