// Times each gate kernel against one in-place streaming pass over a state of the same size,
// measured side by side in this run, for 1 and 2 threads. The pass is checked against numpy's
// in-place multiply of as many complex values, timed in the same minute by the Python named in
// ZEL_BENCH_PYTHON (default python3) when it has numpy. Usage: kernels_bench [min_n] [max_n]
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "statevector/executor.h"
#include "statevector/kernels.h"

using namespace zel;

namespace {

double seconds_of(const std::function<void()>& work, int reps) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A state on transparent huge pages, as numpy asks for its large arrays: on small pages this
// machine streams memory at two thirds of the speed, and the reference pass below must run at the
// machine's real bandwidth. (The engine uses small pages; see state_allocation.h.)
State huge_page_state(std::uint64_t n) {
    const std::uint64_t count = std::uint64_t{1} << n;
    State state;
    state.amplitudes.reserve(count);
    const std::uint64_t huge = std::uint64_t{1} << 21;
    const auto start = (reinterpret_cast<std::uintptr_t>(state.amplitudes.data()) + huge - 1) & ~(huge - 1);
    const auto stop = (reinterpret_cast<std::uintptr_t>(state.amplitudes.data()) + count * 16) & ~(huge - 1);
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
    state.amplitudes.assign(count, Amplitude{0.0, 0.0});
    return state;
}

// Reads and writes every amplitude once, split across the same threads as the kernels: the
// cheapest work that touches the whole state, so the ratios below are honest.
void streaming_pass(State& state) {
    double* data = reinterpret_cast<double*>(state.amplitudes.data());
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = 2 * begin; i < 2 * end; ++i) data[i] = -data[i];
    };
    parallel_for(state.size(), body);
}

// Best time of numpy's `a *= 1.0000001` over 2^n complex128 values, in ms, or a negative value
// when no Python with numpy answers.
double numpy_pass_ms(std::uint64_t n, int reps) {
    const char* python = std::getenv("ZEL_BENCH_PYTHON");
    const std::string command = std::string(python ? python : "python3") +
                                " -c \"import numpy as np, time\n"
                                "a = np.full(1 << " + std::to_string(n) + ", 0.7 + 0.1j)\n"
                                "best = 1e9\n"
                                "for _ in range(" + std::to_string(reps) + "):\n"
                                "    t = time.perf_counter(); a *= 1.0000001; best = min(best, time.perf_counter() - t)\n"
                                "print(best * 1e3)\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1.0;
    double ms = -1.0;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1.0;
    pclose(pipe);
    return ms;
}

// The arithmetic alone: a layer of single-qubit gates on all 16 qubits of a state that stays in one
// core's cache (1 MB), at each vector width the CPU has. No memory traffic is left, so this is the
// least a gate can cost per amplitude however the state is blocked.
void in_cache_floor() {
    const double s = inverse_sqrt2();
    const Amplitude h = {s, 0.0}, mh = {-s, 0.0};
    State state(16);
    for (auto& a : state.amplitudes) a = {s, 0.0};
    set_num_threads(1);
    std::printf("\nIn cache, one thread: a layer of h on 16 qubits of a 2^16 state, ns per amplitude per gate\n");
    for (unsigned bits : {128u, 256u, 512u}) {
        if (set_vector_bits(bits) != bits) continue;
        const double t = seconds_of([&] {
            for (int layer = 0; layer < 16; ++layer)
                for (std::uint64_t q = 0; q < 16; ++q) apply_single(state, q, h, h, h, mh);
        }, 7);
        std::printf("%4u-bit vectors: %.3f\n", bits, t * 1e9 / (16.0 * 16.0 * 65536.0));
    }
    set_vector_bits(512);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t min_n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16;
    const std::uint64_t max_n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 26;
    const double s = inverse_sqrt2();
    // Unitary matrices (Hadamards times a unit phase), so repeated runs never drift into
    // denormals or overflow, which would distort the timings.
    std::vector<Amplitude> m4(16), m8(64);
    auto hadamard_sign = [](std::size_t r, std::size_t c) { return std::popcount(r & c) % 2 ? -1.0 : 1.0; };
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) m4[r * 4 + c] = {0.3 * hadamard_sign(r, c), 0.4 * hadamard_sign(r, c)};
    for (std::size_t r = 0; r < 8; ++r)
        for (std::size_t c = 0; c < 8; ++c)
            m8[r * 8 + c] = {0.6 * s * 0.5 * hadamard_sign(r, c), 0.8 * s * 0.5 * hadamard_sign(r, c)};

    std::printf("Each figure is kernel time / time of one in-place streaming pass over 2^n amplitudes,\n"
                "both measured here with the same thread count (best of several runs). The last line for\n"
                "each n is the speedup of 2 threads over 1 (raw kernel time with 1 thread / with 2).\n");
    const char* names[] = {"1q-lo", "1q-mid", "1q-hi", "cx", "cp", "ccx", "fused2", "fused3"};
    std::printf("numpy(ms) is numpy's in-place multiply of as many values on one thread, timed just before.\n");
    std::printf("%3s %4s %10s %10s", "n", "thr", "pass(ms)", "numpy(ms)");
    for (const char* name : names) std::printf(" %7s", name);
    std::printf("\n");
    for (std::uint64_t n = min_n; n <= max_n; ++n) {
        State state = huge_page_state(n);
        for (auto& a : state.amplitudes) a = {s, 0.0};
        const int reps = std::max(7, static_cast<int>((1u << 24) >> std::min<std::uint64_t>(n, 24)) * 7);
        const std::uint64_t a = n / 2, b = n - 1, c = 1;
        const Amplitude h = {s, 0.0}, mh = {-s, 0.0};
        const std::vector<std::uint64_t> q2 = {a, c}, q3 = {b, 0, a};
        const std::vector<std::function<void()>> kernels = {
            [&] { apply_single(state, 0, h, h, h, mh); },
            [&] { apply_single(state, a, h, h, h, mh); },
            [&] { apply_single(state, b, h, h, h, mh); },
            [&] { apply_cx(state, a, b); },
            [&] { apply_cphase(state, 0, b, {0.0, 1.0}); },
            [&] { apply_ccx(state, 0, a, b); },
            [&] { apply_matrix(state, q2, m4); },
            [&] { apply_matrix(state, q3, m8); },
        };
        std::vector<double> single_thread;
        for (std::uint32_t threads : {1u, 2u}) {
            set_num_threads(threads);
            const double numpy_ms = threads == 1 ? numpy_pass_ms(n, reps) : -1.0;
            const double pass = seconds_of([&] { streaming_pass(state); }, reps);
            std::printf("%3llu %4u %10.3f", static_cast<unsigned long long>(n), threads, pass * 1e3);
            if (numpy_ms >= 0)
                std::printf(" %10.3f", numpy_ms);
            else
                std::printf(" %10s", "-");
            std::vector<double> times;
            for (const auto& kernel : kernels) {
                times.push_back(seconds_of(kernel, reps));
                std::printf(" %7.2f", times.back() / pass);
            }
            std::printf("\n");
            if (threads == 1) {
                single_thread = times;
            } else {
                std::printf("%3llu %4s %10s %10s", static_cast<unsigned long long>(n), "1/2", "", "");
                for (std::size_t k = 0; k < times.size(); ++k) std::printf(" %6.2fx", single_thread[k] / times[k]);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    in_cache_floor();
    return 0;
}
