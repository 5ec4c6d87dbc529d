#include "statevector/executor.h"

#include <algorithm>
#include <bit>
#include <atomic>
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
// waiter spins for a while before it sleeps on the word.
std::uint32_t await_change(const std::atomic<std::uint32_t>& word, std::uint32_t last) {
    constexpr auto kSpin = std::chrono::microseconds(200);
    std::uint32_t value = word.load(std::memory_order_acquire);
    if (value != last) return value;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (std::uint32_t round = 1;; ++round) {
        for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            value = word.load(std::memory_order_acquire);
            if (value != last) return value;
        }
        if ((round & 15) == 0 && std::chrono::steady_clock::now() > until) break;
    }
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

    // Splits [0, n) into chunks of ceil(n / active) for the first `active` threads (the caller is
    // thread 0); the others are not woken.
    void run(std::uint64_t n, const RangeBody& body, std::uint32_t active) {
        task_ = &body;
        range_size_ = n;
        chunk_ = (n + active - 1) / active;
        failure_ = nullptr;
        pending_.store(active - 1, std::memory_order_relaxed);
        for (std::uint32_t i = 1; i < active; ++i) wake(i);
        std::exception_ptr own_failure;
        try {
            run_chunk(0);
        } catch (...) {
            own_failure = std::current_exception();
        }
        for (std::uint32_t left = pending_.load(std::memory_order_acquire); left != 0;)
            left = await_change(pending_, left);
        task_ = nullptr;
        std::exception_ptr failure = own_failure ? own_failure : failure_;
        if (failure) std::rethrow_exception(failure);
    }

  private:
    // Each worker's own word, on its own cache line: the caller bumps it to hand the worker a job.
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> ticket{0};
    };

    void wake(std::uint32_t i) {
        slots_[i].ticket.fetch_add(1, std::memory_order_release);
        slots_[i].ticket.notify_one();
    }

    void run_chunk(std::uint32_t i) {
        const std::uint64_t begin = i * chunk_;
        if (begin >= range_size_) return;
        (*task_)(begin, std::min(range_size_, begin + chunk_));
    }

    void worker_loop(std::uint32_t i) {
        for (std::uint32_t last = 0;;) {
            last = await_change(slots_[i].ticket, last);
            if (stopping_.load(std::memory_order_acquire)) return;
            try {
                run_chunk(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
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
    // The job's fields are written before the tickets are bumped and read after a worker sees its
    // ticket change, so the ticket's release and acquire order them.
    const RangeBody* task_ = nullptr;
    std::uint64_t range_size_ = 0;
    std::uint64_t chunk_ = 0;
    std::atomic<std::uint32_t> pending_{0};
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
void run_on_pool(std::uint64_t n, const RangeBody& body, std::uint32_t threads, std::uint32_t wanted) {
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
    current_pool->run(n, body, wanted);
}

}  // namespace

void parallel_for(std::uint64_t n, const RangeBody& body) {
    const std::uint32_t threads = num_threads();
    run_on_pool(n, body, threads, threads == 1 || n < kParallelThreshold ? 1 : threads);
}

void parallel_for(std::uint64_t n, const RangeBody& body, std::uint64_t grain) {
    const std::uint32_t threads = num_threads();
    const std::uint64_t most = n / std::max<std::uint64_t>(grain, 1);
    std::uint64_t wanted = std::min<std::uint64_t>(threads, most);
    // As many threads as there are chunks of that size: none is woken for an empty chunk.
    if (wanted > 1) wanted = (n + (n + wanted - 1) / wanted - 1) / ((n + wanted - 1) / wanted);
    run_on_pool(n, body, threads, static_cast<std::uint32_t>(std::max<std::uint64_t>(wanted, 1)));
}

std::uint64_t shared_block_bits(std::uint64_t n_qubits, std::uint64_t block_bits) {
    const std::uint32_t threads = num_threads();
    if (threads == 1 || block_bits <= kSmallestSharedBlockBits) return block_bits;
    const auto halvings = static_cast<std::uint64_t>(std::bit_width(threads - 1));  // ceil(log2 threads)
    const std::uint64_t wanted = n_qubits > halvings ? n_qubits - halvings : 0;
    return std::clamp(wanted, kSmallestSharedBlockBits, block_bits);
}

std::uint32_t pool_thread_count() { return pool_threads.load(); }

}  // namespace zel
