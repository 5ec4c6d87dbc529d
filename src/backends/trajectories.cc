#include "backends/trajectories.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "backends/channel_kernels.h"
#include "backends/interpreter.h"
#include "circuit/channel.h"
#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/state_allocation.h"

namespace zel {
namespace {

// The amplitudes of a real multiple, spelled out so that no fused multiply-add can creep in.
inline Amplitude scaled(Amplitude a, double s) { return {a.real() * s, a.imag() * s}; }

// Runs steps [from, to) on state, the measurements taking the outcomes given in order with the weights
// given; `bits` is updated as the steps write it.
struct Replay {
    State& state;
    const std::vector<std::uint8_t>& outcomes;
    const std::vector<std::pair<double, double>>& weights;
    std::size_t k = 0;

    void segment(const ProgramStep& s) { run_blocked(state, *s.segment, nullptr); }
    void measure(const ProgramStep& s, std::uint8_t& bit) { bit = static_cast<std::uint8_t>(next(s, false)); }
    void reset(const ProgramStep& s) { next(s, true); }
    void channel(const ProgramStep&) { throw std::logic_error("replay: a noisy program has no cache"); }

    int next(const ProgramStep& s, bool to_zero) {
        const int o = outcomes[k];
        collapse(state, s.qubit, o, o ? weights[k].second : weights[k].first, to_zero);
        ++k;
        return o;
    }
};

void replay(const Program& program, State& state, std::size_t from, std::size_t to,
            const std::vector<std::uint8_t>& outcomes, const std::vector<std::pair<double, double>>& weights,
            std::vector<std::uint8_t>& bits) {
    Replay machine{state, outcomes, weights};
    interpret(program, from, to, bits, machine);
}

// Shots of one program with a cache of outcome weights keyed by the outcomes drawn so far. The draws
// and the outcomes are those of run_trajectory: the cache only skips work whose result it knows.
class Shooter {
  public:
    explicit Shooter(const Program& program) : program_(program), bits_(program.n_clbits) {
        for (std::size_t i = 0; i < program.steps.size(); ++i)
            if (is_collapse(program.steps[i])) end_ = i + 1;
        // Every shot reaches the same first measurement: before it, every bit is still 0.
        const std::vector<std::uint8_t> zeros(program.n_clbits, 0);
        first_collapse_ = 0;
        while (first_collapse_ < program.steps.size() && !is_collapse(program.steps[first_collapse_])) {
            const ProgramStep& s = program.steps[first_collapse_];
            const bool skip = s.kind == ProgramStep::Kind::branch && !condition_holds(zeros, s.clbits, s.value);
            first_collapse_ = skip ? s.skip_to : first_collapse_ + 1;
        }
    }

    /// Draws one shot and writes its register (n_clbits bytes) to row.
    void shot(Engine& engine, std::uint8_t* row) {
        // The cache is classical memory beside the register; past its cap it starts again.
        if (nodes_.size() > kMaxNodes) nodes_.clear();
        std::fill(bits_.begin(), bits_.end(), std::uint8_t{0});
        outcomes_.clear();
        weights_.clear();
        Shot steps{*this, engine, nodes_.empty() ? -1 : 0};
        // Nothing after the last measurement changes the register.
        interpret(program_, first_collapse_, end_, bits_, steps);
        std::copy(bits_.begin(), bits_.end(), row);
    }

  private:
    // The steps of one shot, its place in the cache kept in locals: segments run only once the state is
    // live, at the first measurement the cache does not know.
    struct Shot {
        Shooter& shooter;
        Engine& engine;
        std::int64_t node;
        std::int64_t parent = -1;
        int parent_outcome = 0;
        bool live = false;  // shooter.state_ holds this shot's state

        void segment(const ProgramStep& s) {
            if (live) run_blocked(shooter.state_, *s.segment, nullptr);
        }
        void measure(const ProgramStep& s, std::uint8_t& bit) { bit = static_cast<std::uint8_t>(draw(s, false)); }
        void reset(const ProgramStep& s) { draw(s, true); }
        void channel(const ProgramStep&) { throw std::logic_error("shot: a noisy program has no cache"); }

        int draw(const ProgramStep& s, bool to_zero) {
            auto& nodes = shooter.nodes_;
            if (node < 0) {
                if (!live) {
                    shooter.bring_to(static_cast<std::size_t>(&s - shooter.program_.steps.data()));
                    live = true;
                }
                const auto [p0, p1] = outcome_weights(shooter.state_, s.qubit);
                node = static_cast<std::int64_t>(nodes.size());
                nodes.push_back({p0, p1, {-1, -1}});
                if (parent >= 0) nodes[static_cast<std::size_t>(parent)].child[parent_outcome] = node;
            }
            const Node& here = nodes[static_cast<std::size_t>(node)];
            const int o = collapse_outcome(uniform01(engine), here.p0, here.p1);
            if (live) collapse(shooter.state_, s.qubit, o, o ? here.p1 : here.p0, to_zero);
            shooter.outcomes_.push_back(static_cast<std::uint8_t>(o));
            shooter.weights_.emplace_back(here.p0, here.p1);
            parent = node;
            parent_outcome = o;
            node = here.child[o];
            return o;
        }
    };

    static bool is_collapse(const ProgramStep& s) {
        return s.kind == ProgramStep::Kind::measure || s.kind == ProgramStep::Kind::reset;
    }

    struct Node {
        double p0;
        double p1;
        std::int64_t child[2];
    };
    // About 32 MB of weights.
    static constexpr std::size_t kMaxNodes = std::size_t{1} << 20;

    // Puts the state of the current shot at step i into state_, from the copy kept at the first
    // measurement and the outcomes drawn so far.
    void bring_to(std::size_t i) {
        if (!root_ready_) {
            state_ = zero_state(program_.n_qubits);
            std::vector<std::uint8_t> zeros(program_.n_clbits, 0);
            replay(program_, state_, 0, first_collapse_, {}, {}, zeros);
            root_ = state_;
            root_ready_ = true;
        } else {
            state_ = root_;
        }
        replay_bits_.assign(program_.n_clbits, 0);
        replay(program_, state_, first_collapse_, i, outcomes_, weights_, replay_bits_);
    }

    const Program& program_;
    std::size_t first_collapse_ = 0;
    std::size_t end_ = 0;  // one past the last measure or reset
    State state_;
    State root_;
    bool root_ready_ = false;
    std::vector<Node> nodes_;
    std::vector<std::uint8_t> bits_;
    std::vector<std::uint8_t> replay_bits_;
    std::vector<std::uint8_t> outcomes_;
    std::vector<std::pair<double, double>> weights_;
};

class TrajectorySimulation final : public Simulation {
  public:
    explicit TrajectorySimulation(const Circuit& circuit) : program_(lower(circuit)) {}

    std::string_view name() const override { return "state vector"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        std::vector<std::uint8_t> row(program_.n_clbits);
        Shooter(program_).shot(engine, row.data());
        return {row.begin(), row.end()};
    }

    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        const std::uint64_t width = program_.n_clbits;
        const std::uint64_t batch_limit =
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(4096, (std::uint64_t{1} << 26) / std::max<std::uint64_t>(width, 1)));
        Shooter shooter(program_);
        std::vector<std::uint8_t> rows;
        for (std::uint64_t done = 0; done < shots;) {
            const std::uint64_t count = std::min(shots - done, batch_limit);
            rows.resize(count * width);
            for (std::uint64_t i = 0; i < count; ++i) {
                check_interrupt();
                shooter.shot(engine, rows.data() + i * width);
            }
            sink(rows.data(), count);
            done += count;
        }
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument("expval: a dynamic circuit has no single final state");
    }

  private:
    Program program_;
};

}  // namespace

bool condition_holds(const std::vector<std::uint8_t>& bits, const std::vector<std::uint64_t>& clbits,
                     std::uint64_t value) {
    for (std::size_t k = 0; k < clbits.size(); ++k)
        if (bits[clbits[k]] != ((value >> k) & 1)) return false;
    return true;
}

int collapse_outcome(double r, double p0, double p1) { return r * (p0 + p1) < p0 ? 0 : 1; }

std::pair<double, double> outcome_weights(const State& state, std::uint64_t q) {
    // Sums over fixed chunks, then the chunk sums in order: the same bits for every thread count.
    // Each chunk is summed whole by the thread whose range holds its first index.
    constexpr std::uint64_t kChunk = std::uint64_t{1} << 12;
    const std::uint64_t bit = std::uint64_t{1} << q;
    const std::uint64_t n = state.size();
    const std::uint64_t n_chunks = (n + kChunk - 1) / kChunk;
    std::vector<std::pair<double, double>> partial(n_chunks, {0.0, 0.0});
    const Amplitude* a = state.amplitudes.data();
    parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t c = (begin + kChunk - 1) / kChunk; c * kChunk < end; ++c) {
            double p[2] = {0.0, 0.0};
            for (std::uint64_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
                const double re = a[i].real();
                const double im = a[i].imag();
                p[(i & bit) != 0] += re * re + im * im;
            }
            partial[c] = {p[0], p[1]};
        }
    });
    double p0 = 0.0;
    double p1 = 0.0;
    for (const auto& [w0, w1] : partial) {
        p0 += w0;
        p1 += w1;
    }
    return {p0, p1};
}

void collapse(State& state, std::uint64_t q, int outcome, double weight, bool to_zero) {
    const std::uint64_t bit = std::uint64_t{1} << q;
    const double s = 1.0 / std::sqrt(weight);
    Amplitude* a = state.amplitudes.data();
    const Amplitude zero{0.0, 0.0};
    // Over the indices with q clear, each paired with its partner: no two calls touch one amplitude.
    const std::uint64_t low = bit - 1;
    parallel_for(state.size() / 2, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t k = begin; k < end; ++k) {
            const std::uint64_t i = ((k & ~low) << 1) | (k & low);
            if (outcome == 0) {
                a[i] = scaled(a[i], s);
                a[i | bit] = zero;
            } else {
                a[i] = to_zero ? scaled(a[i | bit], s) : zero;
                a[i | bit] = to_zero ? zero : scaled(a[i | bit], s);
            }
        }
    });
}

namespace {

// A trajectory's steps on a state vector, each measure and reset drawing once from the engine.
struct Trajectory {
    const Program& program;
    State& state;
    Engine& engine;
    ProbeCaptures* captures;

    void segment(const ProgramStep& s) { run_blocked(state, *s.segment, captures); }
    void measure(const ProgramStep& s, std::uint8_t& bit) {
        check_interrupt();
        if (!program.collapse_measurements) return;
        const int o = draw(s, false);  // before the flip's own draw
        bit = static_cast<std::uint8_t>(o ^ read_flip(s.channel, o, engine));
    }
    void reset(const ProgramStep& s) {
        check_interrupt();
        draw(s, true);
    }
    void channel(const ProgramStep& s) { apply_channel(state, s.channel, engine); }

    int draw(const ProgramStep& s, bool to_zero) {
        const auto [p0, p1] = outcome_weights(state, s.qubit);
        const int o = collapse_outcome(uniform01(engine), p0, p1);
        collapse(state, s.qubit, o, o ? p1 : p0, to_zero);
        return o;
    }
};

}  // namespace

void run_steps(const Program& program, std::size_t from, State& state, std::vector<std::uint8_t>& bits,
               Engine& engine, ProbeCaptures* captures) {
    Trajectory machine{program, state, engine, captures};
    interpret(program, from, program.steps.size(), bits, machine);
}

State run_trajectory(const Program& program, Engine& engine, ProbeCaptures* captures,
                     std::vector<std::uint8_t>* bits_out) {
    State state = zero_state(program.n_qubits);
    std::vector<std::uint8_t> bits(program.n_clbits, 0);
    run_steps(program, 0, state, bits, engine, captures);
    if (bits_out) *bits_out = std::move(bits);
    return state;
}

std::unique_ptr<Simulation> make_trajectory_simulation(const Circuit& circuit) {
    return std::make_unique<TrajectorySimulation>(circuit);
}

}  // namespace zel
