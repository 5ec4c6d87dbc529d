#include "statevector/executor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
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

class ThreadPool {
  public:
    explicit ThreadPool(std::uint32_t threads) : thread_count_(std::max<std::uint32_t>(threads, 1)) {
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

    void run(std::uint64_t n, const RangeBody& body) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &body;
            range_size_ = n;
            pending_ = thread_count_ - 1;
            failure_ = nullptr;
            ++generation_;
        }
        work_ready_.notify_all();
        std::exception_ptr own_failure;
        try {
            run_chunk(0);
        } catch (...) {
            own_failure = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        work_done_.wait(lock, [this] { return pending_ == 0; });
        task_ = nullptr;
        std::exception_ptr failure = own_failure ? own_failure : failure_;
        lock.unlock();
        if (failure) std::rethrow_exception(failure);
    }

  private:
    void run_chunk(std::uint32_t i) {
        const std::uint64_t n = range_size_;
        const std::uint64_t chunk = (n + thread_count_ - 1) / thread_count_;
        const std::uint64_t begin = i * chunk;
        if (begin >= n) return;
        (*task_)(begin, std::min(n, begin + chunk));
    }

    void worker_loop(std::uint32_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::uint64_t last = 0;
        for (;;) {
            while (generation_ == last) {
                if (stopping_) return;
                work_ready_.wait(lock);
            }
            if (stopping_) return;
            const std::uint64_t g = generation_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                run_chunk(i);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !failure_) failure_ = failure;
            if (--pending_ == 0) {
                lock.unlock();
                work_done_.notify_one();
                lock.lock();
            }
            last = g;
        }
    }

    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            ++generation_;
        }
        work_ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    std::uint32_t thread_count_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    const RangeBody* task_ = nullptr;
    std::uint64_t range_size_ = 0;
    std::uint64_t generation_ = 0;
    std::uint32_t pending_ = 0;
    bool stopping_ = false;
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

void run_split(std::uint64_t n, std::uint64_t threshold, const RangeBody& body) {
    const std::uint32_t threads = num_threads();
    const bool stays_inline = threads == 1 || n < threshold;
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
    current_pool->run(n, body);
}

}  // namespace

void parallel_for(std::uint64_t n, const RangeBody& body) { run_split(n, kParallelThreshold, body); }

void parallel_tasks(std::uint64_t n, const RangeBody& body) { run_split(n, 2, body); }

std::uint32_t pool_thread_count() { return pool_threads.load(); }

}  // namespace zel
