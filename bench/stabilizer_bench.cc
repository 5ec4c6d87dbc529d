// Seconds per circuit-level sample() call on the stabilizer backend, for GHZ and random Clifford
// circuits with measure_all, and the process's peak memory next to the tableau's own size.
// Usage: stabilizer_bench [n ...]   (default 100 500 1000 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backends/method.h"

using namespace zel;

namespace {

// Peak resident memory of this process so far, in bytes.
double peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib * 1024.0;
        }
        std::getline(status, key);
    }
    return 0;
}

Circuit ghz(std::uint64_t n) {
    Circuit c(n);
    c.h(0);
    for (std::uint64_t q = 0; q + 1 < n; ++q) c.cx(q, q + 1);
    c.measure_all();
    return c;
}

Circuit random_clifford(std::uint64_t n, std::mt19937& rng) {
    Circuit c(n);
    std::uniform_int_distribution<std::uint64_t> qubit(0, n - 1);
    for (std::uint64_t g = 0; g < 10 * n; ++g) {
        const std::uint64_t a = qubit(rng);
        std::uint64_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (rng() % 6) {
            case 0: c.h(a); break;
            case 1: c.s(a); break;
            case 2: c.sdg(a); break;
            case 3: c.cx(a, b); break;
            case 4: c.cz(a, b); break;
            default: c.swap(a, b); break;
        }
    }
    c.measure_all();
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {100, 500, 1000, 2000};
    std::mt19937 rng(2026);
    std::printf("%-8s %6s %12s %16s %16s\n", "circuit", "n", "s/sample", "tableau bytes", "peak RSS bytes");
    for (std::uint64_t n : sizes) {
        for (const char* kind : {"ghz", "random"}) {
            const Circuit circuit = std::string(kind) == "ghz" ? ghz(n) : random_clifford(n, rng);
            const int reps = n <= 500 ? 5 : 2;
            auto start = std::chrono::steady_clock::now();
            std::uint64_t ones = 0;
            for (int r = 0; r < reps; ++r)
                for (std::int32_t bit : sample(circuit, static_cast<std::uint32_t>(r), Method::Auto)) ones += bit;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
            const double tableau = 2.0 * n * (2.0 * n + 1) + 2.0 * n + 1;
            std::printf("%-8s %6llu %12.4f %16.0f %16.0f   (ones drawn: %llu)\n", kind, static_cast<unsigned long long>(n),
                        seconds, tableau, peak_rss_bytes(), static_cast<unsigned long long>(ones));
            std::fflush(stdout);
        }
    }
    return 0;
}
