/*
 * Checks how index ranges are split into chunks, and that the thread pool keeps working through
 * failures, nested calls, concurrent callers and fork. The record_chunks helpers gather the ranges
 * a body receives and sort them, so a test can compare exact splits even though threads take
 * chunks in varying order. The thread count is process-wide, so tests set the count they need and
 * put it back to 1 at the end. Two heavier tests compare whole circuit runs bit for bit with a
 * serial reference and inspect the pool a forked child builds.
 */
#include "statevector/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "statevector/run.h"

namespace zel {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Ranges record_chunks(std::uint64_t n) {
    Ranges ranges;
    std::mutex mutex;
    // The body may run on several threads at once, so the shared vector is filled under a mutex.
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        std::lock_guard<std::mutex> lock(mutex);
        ranges.emplace_back(begin, end);
    };
    parallel_for(n, body);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

TEST(executor, chunks_are_contiguous_with_a_shorter_last_one) {
    set_num_threads(3);
    // 16384 is exactly kParallelThreshold, the smallest range that is split. With 3 threads a
    // chunk is ceil(16384 / 3) = 5462 indices, which leaves 5460 for the last.
    EXPECT_EQ(record_chunks(16384), (Ranges{{0, 5462}, {5462, 10924}, {10924, 16384}}));
    set_num_threads(4);
    EXPECT_EQ(record_chunks(16384), (Ranges{{0, 4096}, {4096, 8192}, {8192, 12288}, {12288, 16384}}));
    // More threads than non-empty chunks: the trailing chunks are skipped.
    set_num_threads(7);
    // Chunks are ceil(16386 / 7) = 2341 indices: six full ones cover 14046 and the seventh takes
    // the remaining 2340.
    EXPECT_EQ(record_chunks(16386).size(), 7u);
    set_num_threads(1);
}

Ranges record_chunks(std::uint64_t n, std::uint64_t grain) {
    Ranges ranges;
    std::mutex mutex;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        std::lock_guard<std::mutex> lock(mutex);
        ranges.emplace_back(begin, end);
    };
    parallel_for(n, body, grain);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// Each thread gets at least a grain, and no thread an empty chunk; the chunks tile the range.
TEST(executor, a_grain_bounds_the_threads_a_range_gets) {
    struct Case {
        std::uint32_t threads;
        std::uint64_t n, grain, chunks;
    };
    // Rounding the chunk size up can leave fewer chunks than threads: 16 indices on 15 threads
    // make chunks of 2, hence 8, and 31 with grain 2 make chunks of 3, hence 11. A grain of 0
    // counts as 1, and 65535 is one index short of two grains, so it stays whole.
    const std::vector<Case> cases = {
        {4, 65536, 32768, 2}, {4, 65535, 32768, 1}, {4, 1 << 20, 32768, 4}, {15, 16, 1, 8},
        {15, 15, 1, 15},      {15, 31, 2, 11},      {3, 10, 0, 3},          {8, 0, 1, 0},
    };
    for (const Case& test : cases) {
        set_num_threads(test.threads);
        const Ranges ranges = record_chunks(test.n, test.grain);
        SCOPED_TRACE(testing::Message() << test.threads << " threads, n " << test.n << ", grain " << test.grain);
        ASSERT_EQ(ranges.size(), test.chunks);
        std::uint64_t next = 0;
        for (const auto& [begin, end] : ranges) {
            // Starting where the previous range ended rules out gaps and overlaps. For n = 0 the
            // loop is skipped and next stays 0, which still equals n.
            EXPECT_EQ(begin, next);
            EXPECT_LT(begin, end);
            next = end;
        }
        EXPECT_EQ(next, test.n);
    }
    set_num_threads(1);
}

TEST(executor, shared_blocks_give_each_thread_one_and_never_drop_below_the_floor) {
    struct Case {
        std::uint32_t threads;
        std::uint64_t n, block_bits, expected;
    };
    // The expected value is n less ceil(log2 threads), held between 14 and block_bits: 7 threads
    // and n 18 give 18 - 3 = 15, while 8 threads and n 10 give 7, raised to 14. A single thread,
    // or block bits already at or below 14, returns block_bits unchanged.
    const std::vector<Case> cases = {
        {1, 16, 16, 16}, {2, 16, 16, 15}, {4, 16, 16, 14}, {15, 16, 16, 14}, {15, 20, 16, 16},
        {7, 18, 16, 15}, {2, 30, 16, 16}, {8, 10, 16, 14}, {8, 20, 12, 12},  {2, 17, 17, 16},
    };
    for (const Case& test : cases) {
        set_num_threads(test.threads);
        EXPECT_EQ(shared_block_bits(test.n, test.block_bits), test.expected)
            << test.threads << " threads, n " << test.n << ", block bits " << test.block_bits;
    }
    set_num_threads(1);
}

// Jobs of every width in quick succession, with a failure now and then in a worker that is not
// always woken: each job sees exactly its own chunks, and the pool survives each failure.
TEST(executor, jobs_of_changing_widths_follow_each_other) {
    set_num_threads(6);
    for (std::uint64_t job = 0; job < 3000; ++job) {
        const std::uint64_t n = 1 + job % 13;
        std::atomic<std::uint64_t> covered{0};
        auto body = [&](std::uint64_t begin, std::uint64_t end) {
            // Counted before the throw, so covered reaches n in failing jobs too. The throwing
            // chunk is the last one handed out, so no other chunk is left untaken.
            covered += end - begin;
            if (job % 7 == 3 && begin != 0 && end == n) throw std::runtime_error("last chunk failed");
        };
        const std::uint64_t grain = 1 + job % 3;
        // Two whole grains mean at least two chunks, so the last begins past 0 and throws. With
        // fewer, the only chunk begins at 0 and the job succeeds.
        const bool fails = job % 7 == 3 && n / grain >= 2;
        if (fails)
            EXPECT_THROW(parallel_for(n, body, grain), std::runtime_error);
        else
            parallel_for(n, body, grain);
        ASSERT_EQ(covered.load(), n) << "job " << job;
    }
    set_num_threads(1);
}

TEST(executor, small_ranges_run_inline_but_build_the_pool) {
    set_num_threads(4);
    std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> seen;
    // No mutex is needed here: both ranges are below kParallelThreshold, so the body runs on the
    // calling thread alone.
    auto body = [&](std::uint64_t, std::uint64_t) { seen.push_back(std::this_thread::get_id()); };
    parallel_for(8192, body);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], caller);
    EXPECT_EQ(pool_thread_count(), 4u);
    set_num_threads(2);
    parallel_for(10, body);
    EXPECT_EQ(pool_thread_count(), 2u);
    set_num_threads(1);
}

TEST(executor, empty_range_never_calls_the_body) {
    for (std::uint32_t threads : {1u, 3u}) {
        set_num_threads(threads);
        int calls = 0;
        auto body = [&](std::uint64_t, std::uint64_t) { ++calls; };
        parallel_for(0, body);
        EXPECT_EQ(calls, 0);
    }
    set_num_threads(1);
}

TEST(executor, zero_means_hardware_concurrency) {
    set_num_threads(0);
    // hardware_concurrency may return 0 when the count is unknown, and the setting then becomes 1.
    EXPECT_EQ(num_threads(), std::max(1u, std::thread::hardware_concurrency()));
    set_num_threads(6);
    EXPECT_EQ(num_threads(), 6u);
    set_num_threads(1);
}

TEST(executor, failure_in_a_worker_reaches_the_caller) {
    set_num_threads(2);
    auto body = [](std::uint64_t begin, std::uint64_t) {
        if (begin != 0) throw std::runtime_error("worker failed");
    };
    EXPECT_THROW(parallel_for(1 << 15, body), std::runtime_error);
    // The pool is still usable afterwards.
    EXPECT_EQ(record_chunks(1 << 15).size(), 2u);
    set_num_threads(1);
}

TEST(executor, a_body_that_calls_parallel_for_runs_the_inner_range_inline) {
    set_num_threads(2);
    std::atomic<std::uint64_t> inner_indices{0};
    auto inner = [&](std::uint64_t begin, std::uint64_t end) { inner_indices += end - begin; };
    // The two threads reach the inline path differently. The caller sees its own inside_job flag,
    // whereas a worker, whose thread-local flag is false, fails to get pool_mutex because the
    // caller holds it for the whole job.
    auto outer = [&](std::uint64_t, std::uint64_t) { parallel_for(1 << 15, inner); };
    parallel_for(1 << 15, outer);
    EXPECT_EQ(inner_indices.load(), 2u << 15);  // once per outer chunk, and no deadlock
    set_num_threads(1);
}

// Needs n of at least 3 for the three ccx operands to differ. Angles vary with qubit and layer, so
// amplitudes that end up in the wrong place are unlikely to go unnoticed.
Circuit scrambling_circuit(std::uint64_t n) {
    Circuit c(n);
    for (std::uint64_t layer = 0; layer < 3; ++layer) {
        for (std::uint64_t q = 0; q < n; ++q) c.u(q, 0.3 + 0.1 * q, 0.7 * layer, -0.2 * q);
        for (std::uint64_t q = 0; q + 1 < n; ++q) c.cx(q, q + 1);
        c.crz(n - 1, 0, 0.9);
        c.ccx(0, n / 2, n - 1);
    }
    return c;
}

// Stricter than comparing values: 0.0 and -0.0 count as different. The size check comes first so
// that memcmp stays within both buffers.
bool same_bits(const State& a, const State& b) {
    return a.size() == b.size() &&
           std::memcmp(a.amplitudes.data(), b.amplitudes.data(), a.size() * sizeof(a.amplitudes[0])) == 0;
}

TEST(executor, concurrent_runs_with_changing_thread_counts_match_a_serial_run) {
    const Circuit circuit = scrambling_circuit(15);
    set_num_threads(1);
    const State reference = run(circuit);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> callers;
    for (std::uint32_t k = 0; k < 4; ++k) {
        callers.emplace_back([&, k] {
            for (std::uint32_t i = 0; i < 6; ++i) {
                // The setting is shared, so another caller may change it before or during this
                // run; the result must not depend on which count applies.
                set_num_threads(1 + (k + i) % 4);
                if (!same_bits(run(circuit), reference)) ++mismatches;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(mismatches.load(), 0);
    set_num_threads(1);
}

// The child's exit code, or -1 when it has not exited within a minute (it is then killed).
int wait_for_child(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        // A child ended by a signal yields 128, which cannot be mistaken for the 0 or 1 the child
        // exits with.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(executor, fork_while_another_thread_posts_jobs_gives_the_child_its_own_pool) {
    set_num_threads(2);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        auto body = [](std::uint64_t, std::uint64_t) {};
        while (!stop) parallel_for(1 << 15, body);
    });
    for (int round = 0; round < 5; ++round) {
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            bool ok = true;
            // The first count makes the child build a pool from nothing, the second makes it
            // replace a pool of its own.
            for (std::uint32_t threads : {2u, 3u}) {
                set_num_threads(threads);
                ok = ok && record_chunks(1 << 15).size() == threads && pool_thread_count() == threads;
            }
            // The verdict travels as an exit code, since a failed expectation in the child would
            // not reach the parent. _exit skips static destructors and exit handlers copied from
            // the parent.
            _exit(ok ? 0 : 1);
        }
        EXPECT_EQ(wait_for_child(pid), 0);
    }
    stop = true;
    busy.join();
    set_num_threads(1);
}

}  // namespace
}  // namespace zel
