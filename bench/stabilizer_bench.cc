// Stabilizer backend figures, for GHZ circuits and random Clifford circuits of 10·n gates, every qubit measured:
// Times are CPU seconds of the calling thread (the backend runs on it alone).
//  - seconds per circuit-level sample() call (build the tableau, apply the gates, measure once), split into the
//    build and the shot itself, with the growth exponent of the time per call against n;
//  - the peak resident memory of each case beside the tableau's own size;
//  - sample_many: seconds for the first shot (one symbolic measurement pass) and per shot after it;
//  - up to 1000 qubits, the same shot on the byte-per-bit tableau that the packed one replaced.
// The ratio to a peer simulator is printed by stabilizer_peer.py.
// Usage: stabilizer_bench [--wide=0] [n ...]   (default 100 500 1000 2000 5000)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include "backends/method.h"
#include "backends/reference_tableau.h"
#include "backends/tableau.h"

using namespace zel;

namespace {

// Resident memory of this process in bytes, now ("VmRSS:") or at its peak since the last reset ("VmHWM:").
double memory_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            double kib = 0;
            status >> kib;
            return kib * 1024.0;
        }
        std::getline(status, word);
    }
    return 0;
}

// Hands freed memory back first, so that the next peak is measured from what is really in use.
void reset_peak_memory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU seconds of the calling thread: the figures mean something even on a machine shared with others.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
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
        switch (rng() % 10) {
            case 0: c.h(a); break;
            case 1: c.s(a); break;
            case 2: c.sdg(a); break;
            case 3: c.x(a); break;
            case 4: c.y(a); break;
            case 5: c.z(a); break;
            case 6: c.cx(a, b); break;
            case 7: c.cy(a, b); break;
            case 8: c.cz(a, b); break;
            default: c.swap(a, b); break;
        }
    }
    c.measure_all();
    return c;
}

// Mean CPU seconds per call, repeating until about half a second has been spent (at least once).
double seconds_per_call(const std::function<void()>& work) {
    const double start = cpu_seconds();
    int calls = 0;
    double elapsed = 0;
    do {
        work();
        ++calls;
        elapsed = cpu_seconds() - start;
    } while (elapsed < 0.5 && calls < 50);
    return elapsed / calls;
}

double seconds_for_shots(const Simulation& sim, std::uint64_t shots) {
    Engine engine(1);
    std::uint64_t ones = 0;
    const double start = cpu_seconds();
    sim.sample_many(engine, shots, [&](const std::uint8_t* rows, std::uint64_t count) { ones += rows[count - 1]; });
    const double seconds = cpu_seconds() - start;
    if (ones > shots) std::printf("?");  // keeps the rows observable
    return seconds;
}

// Least-squares slope of log(seconds) against log(n).
double growth_exponent(const std::vector<std::uint64_t>& sizes, const std::vector<double>& seconds) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double m = static_cast<double>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double x = std::log(static_cast<double>(sizes[i])), y = std::log(seconds[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (m * sxy - sx * sy) / (m * sxx - sx * sx);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wide=0") == 0)
            set_wide_tableau(false);
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes.empty()) sizes = {100, 500, 1000, 2000, 5000};
    std::printf("%-7s %5s %11s %11s %11s %13s %13s %11s %11s %11s %13s %12s\n", "circuit", "n", "s/sample", "s/build",
                "s/shot", "tableau B", "peak RSS B", "many: 1st", "s/shot 1e3", "s/shot 1e5", "many peak B",
                "old s/sample");
    for (const char* kind : {"ghz", "random"}) {
        std::vector<double> per_sample;
        std::mt19937 rng(2026);
        for (std::uint64_t n : sizes) {
            const Circuit circuit = std::string(kind) == "ghz" ? ghz(n) : random_clifford(n, rng);
            reset_peak_memory();
            const double baseline = memory_bytes("VmRSS:");
            std::uint32_t seed = 0;
            const double sample_s = seconds_per_call([&] { sample(circuit, seed++, Method::Auto); });
            const double build_s = seconds_per_call([&] { simulate(circuit, Method::Auto); });
            const double peak = memory_bytes("VmHWM:") - baseline;
            const auto sim = simulate(circuit, Method::Auto);
            reset_peak_memory();
            const double many_baseline = memory_bytes("VmRSS:");
            const double first = seconds_per_call([&] { seconds_for_shots(*sim, 1); });
            const double per_shot_1e3 = (seconds_for_shots(*sim, 1000) - first) / 999;
            const double per_shot_1e5 = (seconds_for_shots(*sim, 100000) - first) / 99999;
            const double many_peak = memory_bytes("VmHWM:") - many_baseline;
            const MeasurementList measurements = extract_measurements(circuit);
            std::uint32_t old_seed = 0;
            const double old_s = n > 1000 ? NAN : seconds_per_call([&] {
                Engine engine(old_seed++);
                reference_sample(reference_tableau(circuit), measurements, engine);
            });
            const Tableau tableau(n);
            const double tableau_bytes = static_cast<double>(tableau.bits.size() * 8 + tableau.signs.size());
            std::printf("%-7s %5llu %11.3e %11.3e %11.3e %13.0f %13.0f %11.3e %11.3e %11.3e %13.0f %12.3e\n", kind,
                        static_cast<unsigned long long>(n), sample_s, build_s, sample_s - build_s, tableau_bytes,
                        peak, first, per_shot_1e3, per_shot_1e5, many_peak, old_s);
            std::fflush(stdout);
            per_sample.push_back(sample_s);
        }
        if (sizes.size() > 1)
            std::printf("%-7s growth of s/sample: n^%.2f (least squares over the sizes above)\n", kind,
                        growth_exponent(sizes, per_sample));
    }
    std::printf("peak RSS B, many peak B: peak resident memory during the sample() calls and during sample_many,\n"
                "above the resident size before them (the built tableau is already resident for the latter)\n");
    return 0;
}
