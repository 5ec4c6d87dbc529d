/*
 * Runs for_each_point on three-qubit states at several thread counts and checks three promises: no
 * point is skipped or repeated, the lowest failure is the one reported, and an interrupt reaches
 * points already in progress. One thread takes the sequential loop, so the same expectations hold
 * both paths to one behaviour. The thread count is shared by the whole process, so each test
 * changes it through a scoped guard.
 */
#include "statevector/points.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "statevector/executor.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

// The old count is read in the initialiser, before the body sets the new one. Restoring in the
// destructor also covers an ASSERT that returns early.
struct ThreadSetting {
    explicit ThreadSetting(std::uint32_t threads) : saved(num_threads()) { set_num_threads(threads); }
    ~ThreadSetting() { set_num_threads(saved); }
    std::uint32_t saved;
};

TEST(points, every_point_runs_once_at_every_thread_count) {
    for (std::uint32_t threads : {1u, 2u, 3u, 8u}) {
        const ThreadSetting setting(threads);
        std::vector<std::atomic<int>> runs(1001);
        for_each_point(runs.size(), 3, [&](std::uint64_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " threads, point " << i;
    }
}

TEST(points, the_lowest_failing_point_is_reported_at_every_thread_count) {
    for (std::uint32_t threads : {1u, 2u, 3u, 8u}) {
        const ThreadSetting setting(threads);
        std::vector<std::atomic<int>> runs(5000);
        try {
            for_each_point(runs.size(), 3, [&](std::uint64_t i) {
                ++runs[i];
                // Points 37 and 38 can fail on two threads at nearly the same time. If 38 is
                // recorded first, 37 has already been taken and its failure replaces that of 38.
                if (i == 37 || i == 38 || i == 900 || i == 4000) throw std::invalid_argument("point " + std::to_string(i));
            });
            ADD_FAILURE() << "no failure reported";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "point 37") << threads << " threads";
        }
        // Points are taken in ascending order, so all up to 37 start before a failure can stop
        // them. Later ones may or may not have run.
        for (std::size_t i = 0; i <= 37; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, point " << i;
    }
}

TEST(points, an_interrupt_on_the_calling_thread_stops_the_workers_inside_their_points) {
    // The poll says yes on the calling thread once point 0 has started; every other point waits in
    // check_interrupt for that to reach it, as a long simulation does between its gates.
    static std::atomic<bool> asked{false};
    static std::thread::id caller;
    caller = std::this_thread::get_id();
    asked = false;
    set_interrupt_poll([] { return asked.load() && std::this_thread::get_id() == caller; });
    const ThreadSetting setting(4);
    std::atomic<int> started{0};
    std::atomic<int> left_by_interrupt{0};
    EXPECT_THROW(for_each_point(1000, 3,
                                [&](std::uint64_t) {
                                    ++started;
                                    asked = true;
                                    // The deadline only keeps a regression from hanging the run.
                                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                                    try {
                                        while (std::chrono::steady_clock::now() < deadline) check_interrupt();
                                    } catch (const Interrupted&) {
                                        ++left_by_interrupt;
                                        throw;
                                    }
                                }),
                 Interrupted);
    // The asked flag stays true, so a poll left in place would interrupt later work on this
    // thread.
    set_interrupt_poll(nullptr);
    EXPECT_EQ(left_by_interrupt.load(), started.load());
    // No point returns normally before the interrupt, so each of the four threads starts at most
    // one.
    EXPECT_LE(started.load(), 4);
}

}  // namespace
}  // namespace zel
