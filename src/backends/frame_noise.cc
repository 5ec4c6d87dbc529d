/*
 * Builds the noise locations of the frame sampler and draws which of them fire in a shot. The
 * builders reduce a Pauli channel or a readout error to one total probability plus a split among
 * outcomes. mark_runs then groups neighbours of equal probability, and must come before any draw
 * because the sampling loop jumps by run_end. Both draw_noise_events overloads share one template,
 * so they differ only in where their uniforms come from.
 */
#include "backends/frame_noise.h"

#include <cmath>
#include <limits>

#include "circuit/channel.h"

namespace zel {

FrameNoise pauli_frame_noise(const Gate& channel, std::vector<std::uint64_t> qubits) {
    FrameNoise noise;
    noise.qubits = std::move(qubits);
    const std::vector<double> p = pauli_probabilities(channel);
    double total = 0.0;
    for (std::size_t k = 1; k < p.size(); ++k) total += p[k];
    noise.probability = std::min(total, 1.0);
    double running = 0.0;
    int possible = 0;
    for (std::size_t k = 1; k < p.size(); ++k) {
        if (p[k] > 0.0) {
            ++possible;
            noise.fixed_code = static_cast<std::uint8_t>(k);
        }
        running += p[k];
        // Both sums add the same terms in the same order, so with a positive total the last entry
        // is exactly 1. Rates 0.06, 0 and 0.04 give 0.6, 0.6 and 1.0, and the strict comparison in
        // draw_events passes over the empty middle outcome.
        noise.cumulative.push_back(total > 0.0 ? running / total : 0.0);
    }
    if (possible != 1) noise.fixed_code = 0;
    return noise;
}

FrameNoise readout_frame_noise(std::uint64_t clbit, double p) {
    FrameNoise noise;
    noise.clbit = clbit;
    noise.probability = p;
    noise.cumulative = {1.0};
    noise.fixed_code = 1;
    return noise;
}

FrameNoise readout_frame_noise(std::uint64_t clbit, double p1_given_0, double p0_given_1) {
    const double flip = std::min(p1_given_0, p0_given_1);
    const double total = std::max(p1_given_0, p0_given_1);
    FrameNoise noise;
    noise.clbit = clbit;
    noise.probability = total;
    // A bit that is 0 reads 1 by a flip or by being set to 1: flip + (p1_given_0 - flip), and so on.
    const double to_zero = p0_given_1 - flip;
    // With p1_given_0 = 0.01 and p0_given_1 = 0.03 an event has probability 0.03; a third of the
    // events flip the bit and the rest set it to 0.
    noise.cumulative = {total > 0.0 ? flip / total : 1.0, total > 0.0 ? (flip + to_zero) / total : 1.0, 1.0};
    if (flip == 0.0) noise.fixed_code = p0_given_1 > 0.0 ? 2 : 3;
    return noise;
}

void mark_runs(std::vector<FrameNoise>& noise) {
    for (std::size_t end = noise.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && noise[begin - 1].probability == noise[end - 1].probability) --begin;
        // Probabilities 0.1, 0.1, 0.2 get run ends 2, 2, 3.
        for (std::size_t j = begin; j < end; ++j) noise[j].run_end = end;
        end = begin;
    }
}

namespace {

double draw_uniform(Engine& engine) { return uniform01(engine); }
double draw_uniform(EngineStream& engine) { return engine.uniform01(); }

template <class Source>
void draw_events(const std::vector<FrameNoise>& noise, Source& engine, std::vector<NoiseEvent>& events) {
    const std::size_t m = noise.size();
    std::size_t j = 0;
    while (j < m) {
        const double p = noise[j].probability;
        const std::size_t run_end = noise[j].run_end;
        if (p <= 0.0) {
            j = run_end;
            continue;
        }
        // Failures before the next event: floor(log u / log(1 - p)), u in (0, 1].
        const double log_q = std::log1p(-p);
        while (j < run_end) {
            std::size_t gap = 0;
            if (p < 1.0) {
                const double u = 1.0 - draw_uniform(engine);
                const double g = std::floor(std::log(u) / log_q);
                // The comparison is made in double before the cast, because a tiny p can give a g
                // too large for size_t. With p = 0.1 and u = 0.5 the quotient is about 6.58, so
                // six locations are skipped.
                gap = g < static_cast<double>(run_end - j) ? static_cast<std::size_t>(g) : run_end - j;
            }
            j += gap;
            // Past the run: the skip is memoryless, so the next run starts afresh.
            if (j >= run_end) break;
            const std::vector<double>& cumulative = noise[j].cumulative;
            std::uint8_t code = noise[j].fixed_code;
            if (code == 0) {
                const double r = draw_uniform(engine);
                std::size_t k = 0;
                while (k + 1 < cumulative.size() && !(r < cumulative[k])) ++k;
                code = static_cast<std::uint8_t>(k + 1);
            }
            events.push_back({static_cast<std::uint32_t>(j), code});
            ++j;
        }
        j = run_end;
    }
}

}  // namespace

void draw_noise_events(const std::vector<FrameNoise>& noise, Engine& engine, std::vector<NoiseEvent>& events) {
    draw_events(noise, engine, events);
}

void draw_noise_events(const std::vector<FrameNoise>& noise, EngineStream& engine, std::vector<NoiseEvent>& events) {
    draw_events(noise, engine, events);
}

}  // namespace zel
