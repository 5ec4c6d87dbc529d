// The frame sampler beside the affine sampler of the stabilizer backend, per shot, on GHZ circuits and random
// Clifford circuits of 10·n gates (every qubit measured), in CPU seconds of the calling thread. Both produce
// the same distribution; the affine sampler is what static circuits use, the frames what dynamic ones use.
// The ratio to a peer sampler is printed by frames_peer.py. Last, noisy circuits in a device's native
// Clifford gates (sx, sxdg, iswap, ecr, with depolarizing noise after each), which the automatic choice runs
// on frames, beside the state-vector trajectories they ran on before, where those fit.
// Usage: frame_bench [n ...]   (default 100 1000 5000)
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "backends/frame_sampler.h"
#include "backends/method.h"

using namespace zel;

namespace {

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

Circuit random_clifford(std::uint64_t n, std::mt19937_64& rng) {
    Circuit c(n);
    for (std::uint64_t g = 0; g < 10 * n; ++g) {
        const std::uint64_t a = rng() % n;
        std::uint64_t b = rng() % n;
        while (b == a) b = rng() % n;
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

Circuit noisy_native(std::uint64_t n, std::mt19937_64& rng) {
    Circuit c(n);
    for (std::uint64_t g = 0; g < 10 * n; ++g) {
        const std::uint64_t a = rng() % n;
        std::uint64_t b = rng() % n;
        while (b == a) b = rng() % n;
        switch (rng() % 4) {
            case 0: c.sx(a); c.depolarize1(a, 1e-3); break;
            case 1: c.sxdg(a); c.depolarize1(a, 1e-3); break;
            case 2: c.iswap(a, b); c.depolarize2(a, b, 1e-2); break;
            default: c.ecr(a, b); c.depolarize2(a, b, 1e-2); break;
        }
    }
    c.measure_all();
    return c;
}

// Seconds per shot of `sample` over growing shot counts, until one run takes at least `budget` seconds.
double per_shot(const std::function<void(std::uint64_t)>& sample, double budget = 0.5) {
    for (std::uint64_t shots = 1024;; shots *= 4) {
        const double start = cpu_seconds();
        sample(shots);
        const double spent = cpu_seconds() - start;
        if (spent >= budget || shots >= (1u << 24)) return spent / static_cast<double>(shots);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {100, 1000, 5000};
    std::printf("%-8s%7s%14s%14s%14s%10s\n", "circuit", "n", "compile s", "frames us", "affine us", "aff/frm");
    const ShotSink discard = [](const std::uint8_t*, std::uint64_t) {};
    for (const char* kind : {"ghz", "random"}) {
        std::mt19937_64 rng(2026);
        for (std::uint64_t n : sizes) {
            const Circuit c = kind[0] == 'g' ? ghz(n) : random_clifford(n, rng);
            const double start = cpu_seconds();
            const FrameProgram program = compile_frames(c);
            const double compile = cpu_seconds() - start;
            Engine engine(1);
            const double frames = per_shot([&](std::uint64_t shots) { sample_frames(program, engine, shots, discard); });
            const auto sim = simulate(c, Method::Stabilizer);
            sim->sample_many(engine, 1, discard);  // the symbolic pass, timed apart
            const double affine = per_shot([&](std::uint64_t shots) { sim->sample_many(engine, shots, discard); });
            std::printf("%-8s%7llu%14.3e%14.3f%14.3f%10.2f\n", kind, static_cast<unsigned long long>(n), compile,
                        frames * 1e6, affine * 1e6, affine / frames);
            std::fflush(stdout);
        }
    }
    std::printf("\n%-8s%7s%12s%14s%14s%10s\n", "noisy", "n", "method", "frames us", "traject us", "trj/frm");
    std::mt19937_64 rng(29);
    std::vector<std::uint64_t> noisy_sizes = {12, 20};
    noisy_sizes.insert(noisy_sizes.end(), sizes.begin(), sizes.end());
    for (std::uint64_t n : noisy_sizes) {
        const Circuit c = noisy_native(n, rng);
        Engine engine(1);
        const auto frames_sim = simulate(c, Method::Auto);
        const double frames = per_shot([&](std::uint64_t shots) { frames_sim->sample_many(engine, shots, discard); });
        double trajectories = 0.0;
        if (n <= 20) {
            const auto sim = simulate(c, Method::StateVector);
            const std::uint64_t shots = n <= 12 ? 64 : 8;
            const double start = cpu_seconds();
            sim->sample_many(engine, shots, discard);
            trajectories = (cpu_seconds() - start) / static_cast<double>(shots);
        }
        std::printf("%-8s%7llu%12s%14.3f", "native", static_cast<unsigned long long>(n),
                    method_name(chosen_method(c)).data(), frames * 1e6);
        if (trajectories > 0.0)
            std::printf("%14.1f%10.0f\n", trajectories * 1e6, trajectories / frames);
        else
            std::printf("%14s%10s\n", "-", "-");
        std::fflush(stdout);
    }
}
