#pragma once

#include <cstdint>

namespace zel {

/// A borrowed callable over the index range [begin, end). It is never copied: the referenced
/// callable must outlive every call that receives this body.
class RangeBody {
  public:
    template <class F>
    RangeBody(const F& f)  // NOLINT(google-explicit-constructor): lambdas convert implicitly
        : object_(&f), call_([](const void* object, std::uint64_t begin, std::uint64_t end) {
              (*static_cast<const F*>(object))(begin, end);
          }) {}

    void operator()(std::uint64_t begin, std::uint64_t end) const { call_(object_, begin, end); }

  private:
    const void* object_;
    void (*call_)(const void*, std::uint64_t, std::uint64_t);
};

/// Ranges shorter than this never leave the calling thread.
inline constexpr std::uint64_t kParallelThreshold = 16384;

/// The largest thread count: far past any machine's cores, and well inside what a process may start.
inline constexpr std::uint32_t kMaxThreads = 1024;

/// The process-wide thread count, resolving it from ZEL_NUM_THREADS (default 1, clamped to
/// kMaxThreads) on first use.
std::uint32_t num_threads();

/// Sets the thread count; 0 means the hardware thread count (at most kMaxThreads). The pool follows
/// at the next job. Throws std::invalid_argument above kMaxThreads.
void set_num_threads(std::uint32_t threads);

/// Calls body over [0, n), split into one contiguous chunk per thread when n is large enough.
/// The calling thread runs chunk 0. Throws std::system_error when a worker cannot be started.
/// Safe to call from several threads at once: while one caller owns the pool, the others (and any
/// call made from inside a body) run their whole range on their own thread. A child made by fork
/// leaves the parent's pool behind and builds its own at its first parallel job.
void parallel_for(std::uint64_t n, const RangeBody& body);

/// parallel_for for a few large items (shots, batches of shots): any n of 2 or more is split, one
/// contiguous chunk per thread, however small.
void parallel_tasks(std::uint64_t n, const RangeBody& body);

/// Threads of the current pool, the calling thread included, or 0 before the first job.
std::uint32_t pool_thread_count();

}  // namespace zel
