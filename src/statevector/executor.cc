#include "statevector/executor.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace zel {
namespace {

std::atomic<std::uint32_t> thread_setting{0};

// Leading decimal integer as strtol reads it: blanks, an optional sign, digits. Saturates.
std::uint32_t parse_thread_count(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min<std::uint64_t>(value * 10 + (*p - '0'), UINT32_MAX);
    if (negative) return 0;
    return static_cast<std::uint32_t>(value);
}

// Waits until word differs from last and returns its new value. A job follows the one before it
// within microseconds while a circuit runs, far sooner than a sleeping thread is woken, so the
// waiter spins a little, then yields its core for a while (on a machine with more runnable threads
// than cores, the thread it waits for may need that core), and only then sleeps on the word.
std::uint32_t await_change(const std::atomic<std::uint32_t>& word, std::uint32_t last) {
    constexpr int kSpins = 1024;
    constexpr auto kYielding = std::chrono::microseconds(100);
    std::uint32_t value = word.load(std::memory_order_acquire);
    for (int i = 0; i < kSpins && value == last; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        value = word.load(std::memory_order_acquire);
    }
    if (value != last) return value;
    const auto until = std::chrono::steady_clock::now() + kYielding;
    do {
        std::this_thread::yield();
        value = word.load(std::memory_order_acquire);
        if (value != last) return value;
    } while (std::chrono::steady_clock::now() < until);
    for (;;) {
        word.wait(last, std::memory_order_acquire);
        value = word.load(std::memory_order_acquire);
        if (value != last) return value;
    }
}

class ThreadPool {
  public:
    explicit ThreadPool(std::uint32_t threads)
        : thread_count_(std::max<std::uint32_t>(threads, 1)), slots_(std::make_unique<Slot[]>(thread_count_)) {
        try {
            workers_.reserve(thread_count_ - 1);
            for (std::uint32_t i = 1; i < thread_count_; ++i) workers_.emplace_back([this, i] { worker_loop(i); });
        } catch (...) {
            shutdown();  // join whatever did start before reporting the failure
            throw;
        }
    }
    ~ThreadPool() { shutdown(); }
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::uint32_t thread_count() const { return thread_count_; }

    // Runs body over the chunks [k chunk, (k + 1) chunk) of [0, n) on the caller and up to
    // `active` - 1 workers. Each thread takes the next chunk until none is left, so a worker that the
    // system has not scheduled yet (other processes may hold every core) delays nobody: the ones
    // that run take its share, and the job is closed to it once every chunk is taken.
    void run(std::uint64_t n, std::uint64_t chunk, const RangeBody& body, std::uint32_t active) {
        task_ = &body;
        range_size_ = n;
        chunk_ = chunk;
        chunks_ = (n + chunk - 1) / chunk;
        next_.store(0, std::memory_order_relaxed);
        exited_.store(0, std::memory_order_relaxed);
        failure_ = nullptr;
        entry_.store(0, std::memory_order_release);  // open: the fields above are now the job's
        for (std::uint32_t i = 1; i < active; ++i) wake(i);
        std::exception_ptr own_failure;
        try {
            take_chunks();
        } catch (...) {
            own_failure = std::current_exception();
        }
        const std::uint32_t entered = entry_.fetch_or(kClosed, std::memory_order_acq_rel);
        for (std::uint32_t left = exited_.load(std::memory_order_acquire); left != entered;)
            left = await_change(exited_, left);
        task_ = nullptr;
        std::exception_ptr failure = own_failure ? own_failure : failure_;
        if (failure) std::rethrow_exception(failure);
    }

  private:
    // Each worker's own word, on its own cache line: the caller bumps it to hand the worker a job.
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> ticket{0};
    };
    static constexpr std::uint32_t kClosed = 1u << 31;

    void wake(std::uint32_t i) {
        slots_[i].ticket.fetch_add(1, std::memory_order_release);
        slots_[i].ticket.notify_one();
    }

    void take_chunks() {
        for (;;) {
            const std::uint64_t k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k >= chunks_) return;
            const std::uint64_t begin = k * chunk_;
            (*task_)(begin, std::min(range_size_, begin + chunk_));
        }
    }

    // Counts this worker in, unless the job is closed (every chunk taken, or no job posted yet).
    bool enter() {
        std::uint32_t entry = entry_.load(std::memory_order_acquire);
        while ((entry & kClosed) == 0)
            if (entry_.compare_exchange_weak(entry, entry + 1, std::memory_order_acq_rel)) return true;
        return false;
    }

    void worker_loop(std::uint32_t i) {
        for (std::uint32_t last = 0;;) {
            last = await_change(slots_[i].ticket, last);
            if (stopping_.load(std::memory_order_acquire)) return;
            if (!enter()) continue;
            try {
                take_chunks();
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            exited_.fetch_add(1, std::memory_order_acq_rel);
            exited_.notify_one();
        }
    }

    void shutdown() {
        if (stopping_.exchange(true)) return;
        for (std::uint32_t i = 1; i < thread_count_; ++i) wake(i);
        for (std::thread& worker : workers_) worker.join();
    }

    std::uint32_t thread_count_;
    std::unique_ptr<Slot[]> slots_;
    std::vector<std::thread> workers_;
    // The job's fields are written while entry_ is closed and no worker is in, and read only by
    // workers that entered after entry_ was opened (its release and acquire order them).
    const RangeBody* task_ = nullptr;
    std::uint64_t range_size_ = 0;
    std::uint64_t chunk_ = 1;
    std::uint64_t chunks_ = 0;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint32_t> entry_{kClosed};  // workers in the job, and whether it is closed
    std::atomic<std::uint32_t> exited_{0};
    std::atomic<bool> stopping_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

// The one pool, and the mutex a caller holds while it owns it: building, replacing, posting a job and
// reading the pool's size all happen under it. pool_threads mirrors the installed size so that the
// common inline case (one thread, or a short range, with the pool already following the setting)
// takes no lock at all.
std::mutex pool_mutex;
std::unique_ptr<ThreadPool> current_pool;
std::atomic<std::uint32_t> pool_threads{0};

// Set while this thread runs a job on the pool, so that a body calling parallel_for again runs inline
// instead of trying to take the mutex it already holds.
thread_local bool inside_job = false;

void run_inline(std::uint64_t n, const RangeBody& body) {
    if (n != 0) body(0, n);
}

// Brings the pool in line with the setting. Called with pool_mutex held.
void follow_setting(std::uint32_t threads) {
    if (current_pool && current_pool->thread_count() == threads) return;
    auto fresh = std::make_unique<ThreadPool>(threads);
    std::swap(fresh, current_pool);
    pool_threads.store(threads);
    fresh.reset();  // the previous pool: its workers are joined here
}

// A forked child has only the thread that called fork: the pool's workers do not exist there, so
// the child must neither post to that pool nor join it. Holding pool_mutex across fork means no job
// is half posted when the child's copy of memory is taken.
void before_fork() { pool_mutex.lock(); }
void after_fork_in_parent() { pool_mutex.unlock(); }
void after_fork_in_child() {
    (void)current_pool.release();  // leaked on purpose: destroying it would join threads that are gone
    pool_threads.store(0);
    pool_mutex.unlock();
}

[[maybe_unused]] const bool fork_handlers_registered = [] {
    return pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
}();

// At unload, wait for any job still running on another thread before the workers are stopped.
struct PoolReleaser {
    ~PoolReleaser() {
        std::lock_guard<std::mutex> lock(pool_mutex);
        current_pool.reset();
        pool_threads.store(0);
    }
} pool_releaser;

}  // namespace

std::uint32_t num_threads() {
    std::uint32_t value = thread_setting.load();
    if (value != 0) return value;
    const char* text = std::getenv("ZEL_NUM_THREADS");
    value = text ? std::min(parse_thread_count(text), kMaxThreads) : 0;
    if (value == 0) value = 1;
    thread_setting.exchange(value);
    return value;
}

void set_num_threads(std::uint32_t threads) {
    if (threads > kMaxThreads)
        throw std::invalid_argument("zel: " + std::to_string(threads) + " threads is more than the " +
                                    std::to_string(kMaxThreads) + " allowed");
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    thread_setting.exchange(threads);
}

namespace {

// Runs body over [0, n) on `wanted` threads of the pool (the caller's included), following the
// setting of `threads`.
void run_on_pool(std::uint64_t n, std::uint64_t chunk, const RangeBody& body, std::uint32_t threads,
                 std::uint32_t wanted) {
    const bool stays_inline = wanted <= 1;
    if ((stays_inline && pool_threads.load() == threads) || inside_job) return run_inline(n, body);
    // Another caller owns the pool: rather than wait for it, this one runs on its own thread. Every
    // index gets the same arithmetic either way, so results do not depend on who won.
    std::unique_lock<std::mutex> lock(pool_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return run_inline(n, body);
    follow_setting(threads);
    if (stays_inline) {
        lock.unlock();
        return run_inline(n, body);
    }
    inside_job = true;
    struct LeaveJob {
        ~LeaveJob() { inside_job = false; }
    } leave_job;
    current_pool->run(n, chunk, body, wanted);
}

}  // namespace

void parallel_for(std::uint64_t n, const RangeBody& body) {
    const std::uint32_t threads = num_threads();
    const std::uint32_t wanted = threads == 1 || n < kParallelThreshold ? 1 : threads;
    run_on_pool(n, (n + wanted - 1) / std::max<std::uint64_t>(wanted, 1), body, threads, wanted);
}

void parallel_for(std::uint64_t n, const RangeBody& body, std::uint64_t grain) {
    const std::uint32_t threads = num_threads();
    const std::uint64_t most = n / std::max<std::uint64_t>(grain, 1);
    const std::uint64_t wanted = std::clamp<std::uint64_t>(most, 1, threads);
    const std::uint64_t chunk = (n + wanted - 1) / wanted;
    // As many threads as there are chunks of that size: none is woken for an empty chunk.
    run_on_pool(n, std::max<std::uint64_t>(chunk, 1), body, threads,
                static_cast<std::uint32_t>(chunk == 0 ? 1 : (n + chunk - 1) / chunk));
}

std::uint64_t shared_block_bits(std::uint64_t n_qubits, std::uint64_t block_bits) {
    const std::uint32_t threads = num_threads();
    if (threads == 1 || block_bits <= kSmallestSharedBlockBits) return block_bits;
    const auto halvings = static_cast<std::uint64_t>(std::bit_width(threads - 1));  // ceil(log2 threads)
    const std::uint64_t wanted = n_qubits > halvings ? n_qubits - halvings : 0;
    return std::clamp(wanted, kSmallestSharedBlockBits, block_bits);
}

void parallel_tasks(std::uint64_t n, const RangeBody& body) {
    const std::uint32_t threads = num_threads();
    const std::uint32_t wanted = n < 2 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(threads, n));
    run_on_pool(n, (n + wanted - 1) / wanted, body, threads, wanted);
}

std::uint32_t pool_thread_count() { return pool_threads.load(); }

}  // namespace zel
