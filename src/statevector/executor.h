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

/// Amplitude updates (one gate on one amplitude) each thread of a job gets at least, a few hundred
/// microseconds of work: below that, waking a further thread and meeting it at the barrier can cost
/// more than its share of the work saves, the more so on a machine whose cores are busy with other
/// work.
inline constexpr std::uint64_t kAmplitudesPerThread = std::uint64_t{1} << 18;

/// The smallest blocks, in bits, that a state of a few cache-sized blocks is cut into so that every
/// thread gets one.
inline constexpr std::uint64_t kSmallestSharedBlockBits = 14;

/// The bits of the blocks that a cache-blocked sweep over an n-qubit state cuts it into, given the
/// largest block and the current thread count: the largest block, unless the state has too few of
/// them to give each thread one, in which case smaller blocks (never below
/// kSmallestSharedBlockBits) let a run of gates go through every thread's blocks with one barrier
/// after the run instead of one after each gate.
std::uint64_t shared_block_bits(std::uint64_t n_qubits, std::uint64_t block_bits);

/// The largest thread count: far past any machine's cores, and well inside what a process may start.
inline constexpr std::uint32_t kMaxThreads = 1024;

/// The process-wide thread count, resolving it from ZEL_NUM_THREADS (default 1, clamped to
/// kMaxThreads) on first use.
std::uint32_t num_threads();

/// Sets the thread count; 0 means the hardware thread count (at most kMaxThreads). The pool follows
/// at the next job. Throws std::invalid_argument above kMaxThreads.
void set_num_threads(std::uint32_t threads);

/// Calls body over [0, n), split into one contiguous chunk per thread when n is large enough.
/// The calling thread and the workers take the chunks in turn until none is left, so which thread
/// runs which chunk varies from call to call. Throws std::system_error when a worker cannot be started.
/// Safe to call from several threads at once: while one caller owns the pool, the others (and any
/// call made from inside a body) run their whole range on their own thread. A child made by fork
/// leaves the parent's pool behind and builds its own at its first parallel job.
void parallel_for(std::uint64_t n, const RangeBody& body);

/// As parallel_for, on only as many threads as give each a chunk of at least `grain` indices (one
/// thread when n is below 2 grain): the work decides how many threads are worth waking. Chunks are
/// contiguous, of ceil(n / threads used) indices.
void parallel_for(std::uint64_t n, const RangeBody& body, std::uint64_t grain);

/// parallel_for for a few large items (shots, batches of shots): any n of 2 or more is split, one
/// contiguous chunk per thread, however small.
void parallel_tasks(std::uint64_t n, const RangeBody& body);

/// Threads of the current pool, the calling thread included, or 0 before the first job.
std::uint32_t pool_thread_count();

}  // namespace zel
