// Many shots from one simulation: seconds per shot and the ratio of the whole call to one simulation,
// for a 20-qubit state vector and for GHZ and random Clifford circuits on the stabilizer tableau,
// with the peak resident memory of each case.
// Usage: sample_many_bench [--budget seconds] [n ...]   (stabilizer sizes default to 100 1000 5000)
// A case whose shots would take longer than the budget runs fewer and prints the projection, marked *.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "backends/method.h"

using namespace zel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Linux keeps the high-water mark of resident memory; writing 5 to clear_refs starts it afresh from
// what is resident now, heap kept from earlier cases included, hence the child processes.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <typename Case>
void in_child(Case run_case) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        run_case();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

double peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

Circuit ghz_circuit(std::uint64_t n) {
    Circuit c(n);
    c.h(0);
    for (std::uint64_t q = 1; q < n; ++q) c.cx(q - 1, q);
    c.measure_all();
    return c;
}

// 10 gates per qubit, drawn from the whole Clifford set or, when `clifford` is false, with T and
// rotations mixed in so that the state vector has no structure to exploit.
Circuit random_circuit(std::uint64_t n, bool clifford, std::mt19937& rng) {
    Circuit c(n);
    std::uniform_int_distribution<std::uint64_t> qubit(0, n - 1);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    for (std::uint64_t g = 0; g < 10 * n; ++g) {
        const std::uint64_t a = qubit(rng);
        std::uint64_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (rng() % (clifford ? 8 : 11)) {
            case 0: c.h(a); break;
            case 1: c.s(a); break;
            case 2: c.sdg(a); break;
            case 3: c.x(a); break;
            case 4: c.cx(a, b); break;
            case 5: c.cz(a, b); break;
            case 6: c.cy(a, b); break;
            case 7: c.swap(a, b); break;
            case 8: c.t(a); break;
            case 9: c.rx(a, angle(rng)); break;
            default: c.cp(a, b, angle(rng)); break;
        }
    }
    c.measure_all();
    return c;
}

double build_seconds(const Circuit& c, Method method) {
    double best = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        const auto start = Clock::now();
        simulate(c, method);
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// Seconds for `shots` shots from an already built simulation; the sink only counts ones.
double sampling_seconds(const Simulation& sim, std::uint64_t shots, std::uint64_t width) {
    Engine engine(2026);
    std::uint64_t ones = 0;
    const auto start = Clock::now();
    sim.sample_many(engine, shots, [&](const std::uint8_t* rows, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count * width; ++i) ones += rows[i];
    });
    const double seconds = seconds_since(start);
    if (ones > shots * width) std::abort();
    return seconds;
}

// Each table runs in a child process, and the parent never simulates, so no child inherits a pool.
void state_vector_figures() {
    std::mt19937 rng(20);
    const Circuit c = random_circuit(20, false, rng);
    in_child([&] {
        const double build = build_seconds(c, Method::StateVector);
        std::printf("state vector, 20 qubits, 200 random gates: one run %.3f s\n", build);
        std::printf("%10s %12s %12s %14s %12s\n", "shots", "sampling s", "us/shot", "call / run", "peak MiB");
        const auto sim = simulate(c, Method::StateVector);
        // The scratch grows with the batch, so each peak also holds for the smaller counts before it.
        for (std::uint64_t shots : {1000ull, 100000ull, 1000000ull, 10000000ull}) {
            reset_peak_memory();
            const double sampling = sampling_seconds(*sim, shots, c.n_clbits);
            std::printf("%10llu %12.4f %12.4f %14.2f %12.1f\n", static_cast<unsigned long long>(shots), sampling,
                        1e6 * sampling / static_cast<double>(shots), (build + sampling) / build, peak_memory_mib());
            std::fflush(stdout);
        }
    });
    in_child([&] {
        reset_peak_memory();
        const auto start = Clock::now();
        const auto histogram = counts(c, 10000000, 1, Method::StateVector);
        std::printf("counts, 10^7 shots: %.3f s with the run, %zu outcomes, peak %.1f MiB (the state is 16 MiB)\n\n",
                    seconds_since(start), histogram.size(), peak_memory_mib());
    });
}

// Build, first shot, then the time per further shot, from as many shots as the budget allows.
void stabilizer_case(const Circuit& c, bool ghz, double budget) {
    const std::uint64_t n = c.n_qubits;
    reset_peak_memory();
    const double build = build_seconds(c, Method::Stabilizer);
    const auto sim = simulate(c, Method::Stabilizer);
    const double first = sampling_seconds(*sim, 1, c.n_clbits);
    for (std::uint64_t shots : {1000ull, 100000ull}) {
        std::uint64_t done = shots;
        if (first * static_cast<double>(shots) > budget)
            done = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(budget / first), 2, shots);
        const double measured = sampling_seconds(*sim, done, c.n_clbits);
        const double after = done > 1 ? (measured - first) / static_cast<double>(done - 1) : measured;
        const double sampling = first + after * static_cast<double>(shots - 1);
        std::printf("%-7s %6llu %10.4f %12.5f %14.3f %8llu %13.3f%s %12.1f %10.1f\n", ghz ? "ghz" : "random",
                    static_cast<unsigned long long>(n), build, first, 1e6 * std::max(after, 0.0),
                    static_cast<unsigned long long>(shots), sampling, done < shots ? "*" : " ",
                    (build + sampling) / build, peak_memory_mib());
        std::fflush(stdout);
    }
}

void stabilizer_figures(const std::vector<std::uint64_t>& sizes, double budget) {
    std::printf("stabilizer (* = projected from fewer shots within the %.0f s budget)\n", budget);
    std::printf("%-7s %6s %10s %12s %14s %8s %14s %12s %10s\n", "circuit", "n", "build s", "first shot s",
                "us/shot after", "shots", "sampling s", "call / build", "peak MiB");
    std::mt19937 rng(2026);
    for (std::uint64_t n : sizes) {
        for (const bool ghz : {true, false}) {
            const Circuit c = ghz ? ghz_circuit(n) : random_circuit(n, true, rng);
            in_child([&] { stabilizer_case(c, ghz, budget); });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double budget = 20.0;
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--budget" && i + 1 < argc)
            budget = std::strtod(argv[++i], nullptr);
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes.empty()) sizes = {100, 1000, 5000};
    state_vector_figures();
    stabilizer_figures(sizes, budget);
    return 0;
}
