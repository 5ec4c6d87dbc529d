#include "backends/noisy_trajectories.h"

#include <algorithm>
#include <compare>
#include <ranges>
#include <span>
#include <stdexcept>

#include "backends/channel_kernels.h"
#include "backends/trajectories.h"
#include "circuit/channel.h"
#include "statevector/interrupt.h"
#include "statevector/run.h"
#include "statevector/state_allocation.h"

namespace zel {
namespace {

// The first index whose running sum of |amplitude|² exceeds each draw, as born_sample finds it, for
// many draws from one pass: the draws are met in sorted order by the same running sum.
void born_indices(const State& state, const std::vector<double>& draws, std::vector<std::uint32_t>& order,
                  std::vector<std::uint64_t>& out) {
    order.resize(draws.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return draws[a] < draws[b]; });
    out.assign(draws.size(), state.size() - 1);
    const Amplitude* a = state.amplitudes.data();
    std::size_t next = 0;
    double cumulative = 0.0;
    for (std::uint64_t i = 0; i < state.size() && next < order.size(); ++i) {
        const double re = a[i].real();
        const double im = a[i].imag();
        cumulative += re * re + im * im;
        while (next < order.size() && cumulative > draws[order[next]]) out[order[next++]] = i;
    }
}

// One Pauli drawn at a channel: the channel's number among the channels, and the Pauli's code.
struct Event {
    std::uint32_t channel;
    std::uint32_t code;
    auto operator<=>(const Event&) const = default;
};

class NoisyTrajectorySimulation final : public Simulation {
  public:
    NoisyTrajectorySimulation(const Circuit& circuit, std::size_t max_live_states)
        : program_(compile_trajectories(circuit)) {
        prefix_ = zero_state(program_.n_qubits);
        while (start_ < program_.steps.size() && program_.steps[start_].kind == TrajectoryStep::Kind::segment)
            run_blocked(prefix_, *program_.steps[start_++].segment, nullptr);
        pauli_static_ = !program_.collapse_measurements;
        for (std::size_t i = 0; i < program_.steps.size(); ++i) {
            const TrajectoryStep& s = program_.steps[i];
            if (s.kind == TrajectoryStep::Kind::measure) {
                measures_.push_back(i);
                if (s.channel.flip) ++n_flips_;
            }
            if (s.kind == TrajectoryStep::Kind::branch || s.kind == TrajectoryStep::Kind::reset) pauli_static_ = false;
            if (s.kind != TrajectoryStep::Kind::channel) continue;
            if (!is_pauli_channel(s.channel.kind)) pauli_static_ = false;
            channel_steps_.push_back(i);
        }
        if (pauli_static_) {
            for (std::size_t i : channel_steps_) probabilities_.push_back(pauli_probabilities(program_.steps[i].channel));
            ideal_ = prefix_;
            for (std::size_t i = start_; i < program_.steps.size(); ++i)
                if (program_.steps[i].kind == TrajectoryStep::Kind::segment)
                    run_blocked(ideal_, *program_.steps[i].segment, nullptr);
            // Each branch of the shared walk holds one more state; past this many, shots go on alone.
            const double bytes = static_cast<double>(ideal_.size()) * sizeof(Amplitude);
            max_live_ = max_live_states ? max_live_states
                                        : static_cast<std::size_t>(std::max(3.0, std::min(64.0, double(std::uint64_t{1} << 28) / bytes)));
        }
    }

    std::string_view name() const override { return "state vector"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        std::vector<std::uint8_t> row(program_.n_clbits);
        if (pauli_static_) {
            shots_sharing(engine, 1, row.data());
        } else {
            shot(engine, row.data());
        }
        return {row.begin(), row.end()};
    }

    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        const std::uint64_t width = program_.n_clbits;
        // Larger batches share more (one pass over the ideal state serves all its shots), within a
        // fixed bound on the rows held: a histogram fed batch by batch stays bounded in memory.
        const std::uint64_t cap = pauli_static_ ? (std::uint64_t{1} << 16) : 4096;
        const std::uint64_t batch_limit = std::max<std::uint64_t>(
            1, std::min<std::uint64_t>(cap, (std::uint64_t{1} << 24) / std::max<std::uint64_t>(width, 1)));
        std::vector<std::uint8_t> rows;
        for (std::uint64_t done = 0; done < shots;) {
            const std::uint64_t count = std::min(shots - done, batch_limit);
            rows.resize(count * width);
            if (pauli_static_) {
                check_interrupt();
                shots_sharing(engine, count, rows.data());
            } else {
                for (std::uint64_t i = 0; i < count; ++i) {
                    check_interrupt();
                    shot(engine, rows.data() + i * width);
                }
            }
            sink(rows.data(), count);
            done += count;
        }
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument(
            "expval: a noisy circuit has no single final state; use method=\"density_matrix\" for the exact value, "
            "or pass shots= to average trajectories");
    }

  private:
    // A group of shots that drew the same Paulis: their events and where their shots sit in `members_`.
    struct Group {
        std::uint32_t first;  // index into members_
        std::uint32_t count;
        std::uint32_t events_begin;  // index into the shot's events
    };

    // Per batch: each shot's draws, taken in the order the plain walk takes them, then the shots
    // grouped by their Paulis and the groups run as a tree: a branch forks from a copy of its parent's
    // state at the channel where they part.
    struct Batch {
        std::vector<std::uint32_t> event_begin;  // shot s's events: events[event_begin[s], event_begin[s+1])
        std::vector<Event> events;
        std::vector<double> born;
        std::vector<std::uint8_t> flips;  // n_flips per shot
        std::vector<std::uint32_t> order;  // the shots sorted by their events
        std::vector<double> draws;
        std::vector<std::uint32_t> sort_scratch;
        std::vector<std::uint64_t> indices;
        std::uint8_t* rows = nullptr;
        std::size_t live = 1;
    };

    std::span<const Event> events_of(const Batch& b, std::uint32_t shot) const {
        return {b.events.data() + b.event_begin[shot], b.events.data() + b.event_begin[shot + 1]};
    }

    void shots_sharing(Engine& engine, std::uint64_t count, std::uint8_t* rows) const {
        Batch b;
        b.rows = rows;
        b.event_begin.reserve(count + 1);
        b.event_begin.push_back(0);
        b.born.resize(count);
        b.flips.resize(count * n_flips_);
        for (std::uint64_t s = 0; s < count; ++s) {
            for (std::uint32_t k = 0; k < probabilities_.size(); ++k) {
                const std::size_t code = pick_pauli(probabilities_[k], uniform01(engine));
                if (code != 0) b.events.push_back({k, static_cast<std::uint32_t>(code)});
            }
            b.event_begin.push_back(static_cast<std::uint32_t>(b.events.size()));
            b.born[s] = uniform01(engine);
            std::size_t f = 0;
            // The bit is not known yet, so one draw gives the flip for each value: bit v of the entry is
            // the flip when the qubit holds v (the same draw as a shot-by-shot walk takes).
            for (std::size_t i : measures_)
                if (const Gate& m = program_.steps[i].channel; m.flip) {
                    const double r = uniform01(engine);
                    b.flips[s * n_flips_ + f++] = static_cast<std::uint8_t>((r < flip_probability(m, 0) ? 1 : 0) |
                                                                            (r < flip_probability(m, 1) ? 2 : 0));
                }
        }
        b.order.resize(count);
        for (std::uint32_t s = 0; s < count; ++s) b.order[s] = s;
        std::stable_sort(b.order.begin(), b.order.end(), [&](std::uint32_t x, std::uint32_t y) {
            const auto ex = events_of(b, x), ey = events_of(b, y);
            return std::lexicographical_compare(ex.begin(), ex.end(), ey.begin(), ey.end());
        });
        // The error-free shots sort first and share the ideal state.
        std::uint32_t clean = 0;
        while (clean < count && events_of(b, b.order[clean]).empty()) ++clean;
        if (clean) emit(b, ideal_, 0, clean);
        if (clean == count) return;
        State trunk = prefix_;
        walk(b, trunk, start_, clean, static_cast<std::uint32_t>(count), 0);
    }

    // The shots order[lo, hi) share their first `depth` events, already applied to `state`, which
    // stands before step `from`. Runs them all to the end, forking at each channel where they part.
    void walk(Batch& b, State& state, std::size_t from, std::uint32_t lo, std::uint32_t hi, std::uint32_t depth) const {
        // Those with no further event come first (a prefix sorts before its extensions).
        std::uint32_t ends = lo;
        while (ends < hi && events_of(b, b.order[ends]).size() == depth) ++ends;
        std::size_t at = from;
        for (std::uint32_t g = ends; g < hi;) {
            const Event e = events_of(b, b.order[g])[depth];
            std::uint32_t h = g + 1;
            while (h < hi && events_of(b, b.order[h])[depth] == e) ++h;
            const std::size_t step = channel_steps_[e.channel];
            advance(state, at, step);
            at = step + 1;
            const bool last = h == hi && ends == lo;
            if (last) {
                // No one stays on this branch: the fork takes the state itself.
                apply_pauli_code(state, program_.steps[step].channel.qubits, e.code);
                walk(b, state, at, g, h, depth + 1);
                return;
            }
            if (b.live >= max_live_) {
                for (std::uint32_t k = g; k < h;) {
                    // Each distinct pattern alone, from a copy at the fork.
                    std::uint32_t m = k + 1;
                    const auto ek = events_of(b, b.order[k]);
                    while (m < h && std::ranges::equal(events_of(b, b.order[m]), ek)) ++m;
                    State alone = state;
                    std::size_t pos = at - 1;
                    for (std::size_t d = depth; d < ek.size(); ++d) {
                        const std::size_t s = channel_steps_[ek[d].channel];
                        advance(alone, pos, s);
                        apply_pauli_code(alone, program_.steps[s].channel.qubits, ek[d].code);
                        pos = s + 1;
                    }
                    advance(alone, pos, program_.steps.size());
                    emit(b, alone, k, m);
                    k = m;
                }
            } else {
                check_interrupt();
                State fork = state;
                apply_pauli_code(fork, program_.steps[step].channel.qubits, e.code);
                ++b.live;
                walk(b, fork, at, g, h, depth + 1);
                --b.live;
            }
            g = h;
        }
        advance(state, at, program_.steps.size());
        emit(b, state, lo, ends);
    }

    // Runs the segments of steps [from, to).
    void advance(State& state, std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i)
            if (program_.steps[i].kind == TrajectoryStep::Kind::segment) run_blocked(state, *program_.steps[i].segment, nullptr);
    }

    // The rows of shots order[lo, hi), which all end in `state`.
    void emit(Batch& b, const State& state, std::uint32_t lo, std::uint32_t hi) const {
        if (lo == hi) return;
        b.draws.resize(hi - lo);
        for (std::uint32_t k = lo; k < hi; ++k) b.draws[k - lo] = b.born[b.order[k]];
        born_indices(state, b.draws, b.sort_scratch, b.indices);
        const std::uint64_t width = program_.n_clbits;
        for (std::uint32_t k = lo; k < hi; ++k) {
            const std::uint32_t s = b.order[k];
            const std::uint64_t index = b.indices[k - lo];
            std::uint8_t* row = b.rows + s * width;
            std::fill(row, row + width, std::uint8_t{0});
            std::size_t f = 0;
            for (std::size_t i : measures_) {
                const TrajectoryStep& m = program_.steps[i];
                const std::uint8_t flips = m.channel.flip ? b.flips[s * n_flips_ + f++] : 0;
                const auto bit = static_cast<std::uint8_t>((index >> m.qubit) & 1);
                row[m.clbit] = static_cast<std::uint8_t>(bit ^ ((flips >> bit) & 1));
            }
        }
    }

    void shot(Engine& engine, std::uint8_t* row) const {
        std::vector<std::uint8_t> bits(program_.n_clbits, 0);
        State state = prefix_;
        run_steps(program_, start_, state, bits, engine, nullptr);
        finish(state, engine, bits);
        std::copy(bits.begin(), bits.end(), row);
    }

    // A static circuit's deferred measurements: one Born draw, then the readout flips in order.
    void finish(const State& state, Engine& engine, std::vector<std::uint8_t>& bits) const {
        if (!program_.collapse_measurements) {
            const std::uint64_t index = born_sample(state, engine);
            for (std::size_t i : measures_) {
                const TrajectoryStep& s = program_.steps[i];
                const int bit = static_cast<int>((index >> s.qubit) & 1);
                bits[s.clbit] = static_cast<std::uint8_t>(bit ^ read_flip(s.channel, bit, engine));
            }
        }
    }

    TrajectoryProgram program_;
    State prefix_;
    std::size_t start_ = 0;
    bool pauli_static_ = false;  // static, every channel a Pauli channel
    std::vector<std::size_t> channel_steps_;
    std::vector<std::size_t> measures_;
    std::size_t n_flips_ = 0;
    std::vector<std::vector<double>> probabilities_;
    State ideal_;  // the final state of the shots that draw no error
    std::size_t max_live_ = 3;
};

}  // namespace

std::unique_ptr<Simulation> make_noisy_trajectory_simulation(const Circuit& circuit, std::size_t max_live_states) {
    return std::make_unique<NoisyTrajectorySimulation>(circuit, max_live_states);
}

}  // namespace zel
