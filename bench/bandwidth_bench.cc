// Measures the machine's streaming memory bandwidth at several thread counts: an in-place pass
// (read and write every double once, as a diagonal gate does) and a read-only pass over a buffer far
// larger than the caches, each thread on the range it first touched. The engine's times at 24 qubits
// and up are compared with these. Usage: bandwidth_bench [GiB=2] [threads...] (default 1, 2, half
// and all of the hardware threads).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs f(begin, end) on `threads` threads over [0, n), each on the same contiguous chunk every call,
// and returns the wall time of the slowest.
template <class F>
double run_split(std::uint64_t n, unsigned threads, const F& f) {
    std::vector<std::thread> pool;
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    const std::uint64_t chunk = (n + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ++ready;
            while (!go.load()) {
            }
            const std::uint64_t begin = std::min(n, t * chunk);
            f(begin, std::min(n, begin + chunk));
        });
    while (ready.load() != threads) {
    }
    const auto start = Clock::now();
    go.store(true);
    for (std::thread& worker : pool) worker.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 2.0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    if (counts.empty()) counts = {1, 2, std::max(1u, cores / 2), cores};
    const auto n = static_cast<std::uint64_t>(gib * (1u << 30) / sizeof(double));
    std::unique_ptr<double[]> data(new double[n]);  // not touched yet: each count's threads touch it first
    std::printf("%.1f GiB buffer, %u hardware threads; GB/s counts bytes read plus bytes written, best of 5\n", gib,
                cores);
    std::printf("%8s %14s %14s %14s\n", "threads", "first touch", "in place", "read only");
    for (unsigned threads : counts) {
        const double touch = run_split(n, threads, [&](std::uint64_t b, std::uint64_t e) {
            for (std::uint64_t i = b; i < e; ++i) data[i] = 1.0 + static_cast<double>(i & 7);
        });
        double in_place = 1e30, read_only = 1e30;
        std::vector<double> sums(threads);
        for (int rep = 0; rep < 5; ++rep) {
            in_place = std::min(in_place, run_split(n, threads, [&](std::uint64_t b, std::uint64_t e) {
                for (std::uint64_t i = b; i < e; ++i) data[i] = -data[i];
            }));
            read_only = std::min(read_only, run_split(n, threads, [&](std::uint64_t b, std::uint64_t e) {
                // Eight independent sums, so that the adds' latency does not bound the pass.
                double s[8] = {};
                std::uint64_t i = b;
                for (; i + 8 <= e; i += 8)
                    for (int k = 0; k < 8; ++k) s[k] += data[i + k];
                for (; i < e; ++i) s[0] += data[i];
                sums[b / ((n + threads - 1) / threads)] = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
            }));
        }
        const double bytes = static_cast<double>(n * sizeof(double));
        std::printf("%8u %11.1f GB/s %9.1f GB/s %9.1f GB/s\n", threads, bytes / touch / 1e9,
                    2 * bytes / in_place / 1e9, bytes / read_only / 1e9);
        // The sums are printed so that the read-only pass cannot be optimised away.
        if (sums[0] == 12345.0) std::printf("\n");
    }
    return 0;
}
