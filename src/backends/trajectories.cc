/*
 * Compiles a circuit with nested blocks, conditions and mid-circuit measurements into a flat step
 * list, then runs that list on a state vector. compile_trajectories walks the blocks and feeds a
 * builder that merges neighbouring gates into segments and turns conditions into forward jumps.
 * run_steps executes the list directly: outcome_weights, one uniform draw, collapse_outcome,
 * collapse. The simulation object draws through a Shooter instead, which keeps the weights in a
 * tree indexed by past outcomes and touches amplitudes only once a shot leaves that tree. Reusing
 * weights relies on their being bit-identical from run to run, hence the fixed summing order.
 */
#include "backends/trajectories.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "backends/channel_kernels.h"
#include "circuit/channel.h"
#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/state_allocation.h"

namespace zel {
namespace {

// Blocks nest to any depth, so they are walked with an explicit stack.
struct Frame {
    const Circuit* circuit;
    std::size_t next;
    // Entry k is the outermost circuit's qubit behind this block's qubit k, so one lookup suffices
    // at any depth.
    std::vector<std::uint64_t> qubit_map;
    std::vector<std::uint64_t> clbit_map;  // outer bit of each of the circuit's bits; empty: the same bits
    std::int64_t branch;                   // the branch step that guards this frame, or -1
};

// Checks the range while compiling, so the runners can index the register by a step's clbit
// without testing it. With width 3, bit 2 passes and bit 3 throws.
std::uint64_t resolve_clbit(const std::vector<std::uint64_t>& map, std::uint64_t bit, std::uint64_t width) {
    const std::uint64_t outer = map_clbit(map, bit);
    if (outer >= width)
        throw std::out_of_range("simulate: a block uses classical bit " + std::to_string(outer) +
                                ", beyond the circuit's " + std::to_string(width) + " classical bits");
    return outer;
}

class ProgramBuilder {
  public:
    explicit ProgramBuilder(const Circuit& circuit) {
        program_.n_qubits = circuit.n_qubits;
        program_.n_clbits = circuit.n_clbits;
    }

    // Appends to the open segment, or opens one. The qubits must already be numbered as in the
    // outermost circuit, because the segment is created with the full qubit count.
    void gate(Gate gate) {
        if (!segment_) segment_ = std::make_shared<Circuit>(program_.n_qubits);
        segment_->append_node(std::move(gate));
    }
    void step(TrajectoryStep step) {
        close_segment();
        program_.steps.push_back(std::move(step));
    }
    std::int64_t branch(std::vector<std::uint64_t> clbits, std::uint64_t value) {
        TrajectoryStep s;
        s.kind = TrajectoryStep::Kind::branch;
        s.clbits = std::move(clbits);
        s.value = value;
        step(std::move(s));
        // step may have pushed a pending segment as well, so the index is read afterwards, when
        // the branch is the last entry. end_branch needs it to fill in skip_to.
        return static_cast<std::int64_t>(program_.steps.size() - 1);
    }
    void end_branch(std::int64_t branch) {
        // Closing the segment before reading the size keeps the body's last gates inside the
        // skipped range and makes the gates that follow start a segment of their own. With the
        // branch at index 3 and a body of one segment at index 4, skip_to becomes 5; it equals the
        // step count when nothing follows.
        close_segment();
        program_.steps[static_cast<std::size_t>(branch)].skip_to = program_.steps.size();
    }
    std::uint64_t width() const { return program_.n_clbits; }
    TrajectoryProgram take() {
        close_segment();
        return std::move(program_);
    }

  private:
    void close_segment() {
        if (!segment_) return;
        TrajectoryStep s;
        s.kind = TrajectoryStep::Kind::segment;
        s.segment = std::move(segment_);
        program_.steps.push_back(std::move(s));
        segment_.reset();
    }

    TrajectoryProgram program_;
    std::shared_ptr<Circuit> segment_;
};

// The amplitudes of a real multiple, spelled out so that no fused multiply-add can creep in.
inline Amplitude scaled(Amplitude a, double s) { return {a.real() * s, a.imag() * s}; }

// Runs steps [from, to) on state, the measurements taking the outcomes given in order with the weights
// given; `bits` is updated as the steps write it.
void replay(const TrajectoryProgram& program, State& state, std::size_t from, std::size_t to,
            const std::vector<std::uint8_t>& outcomes, const std::vector<std::pair<double, double>>& weights,
            std::vector<std::uint8_t>& bits) {
    // Counts the measures and resets met on this path, not all those in the list, so it matches
    // outcomes, which holds one entry per collapse drawn.
    std::size_t k = 0;
    for (std::size_t i = from; i < to;) {
        const TrajectoryStep& s = program.steps[i];
        switch (s.kind) {
            case TrajectoryStep::Kind::segment:
                run_blocked(state, *s.segment, nullptr);
                ++i;
                break;
            case TrajectoryStep::Kind::branch:
                i = condition_holds(bits, s.clbits, s.value) ? i + 1 : s.skip_to;
                break;
            case TrajectoryStep::Kind::measure:
            case TrajectoryStep::Kind::reset: {
                const int o = outcomes[k];
                collapse(state, s.qubit, o, o ? weights[k].second : weights[k].first,
                         s.kind == TrajectoryStep::Kind::reset);
                if (s.kind == TrajectoryStep::Kind::measure) bits[s.clbit] = static_cast<std::uint8_t>(o);
                ++k;
                ++i;
                break;
            }
            case TrajectoryStep::Kind::channel: throw std::logic_error("replay: a noisy program has no cache");
        }
    }
}

// Shots of one program with a cache of outcome weights keyed by the outcomes drawn so far. The draws
// and the outcomes are those of run_trajectory: the cache only skips work whose result it knows.
class Shooter {
  public:
    explicit Shooter(const TrajectoryProgram& program) : program_(program), bits_(program.n_clbits) {
        // end_ stays 0 when nothing collapses, and shot then returns a register of zeros without
        // running a step.
        for (std::size_t i = 0; i < program.steps.size(); ++i)
            if (is_collapse(program.steps[i])) end_ = i + 1;
        // Every shot reaches the same first measurement: before it, every bit is still 0.
        const std::vector<std::uint8_t> zeros(program.n_clbits, 0);
        first_collapse_ = 0;
        // Follows the jumps that an all-zero register takes. It reaches the end of the list when
        // conditions skip every measure and reset; the loop in shot is then empty.
        while (first_collapse_ < program.steps.size() && !is_collapse(program.steps[first_collapse_])) {
            const TrajectoryStep& s = program.steps[first_collapse_];
            const bool skip = s.kind == TrajectoryStep::Kind::branch && !condition_holds(zeros, s.clbits, s.value);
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
        // Node 0 is the first measure or reset, shared by all shots. -1 means that the weights for
        // this prefix are not known yet.
        std::int64_t node = nodes_.empty() ? -1 : 0;
        std::int64_t parent = -1;
        int parent_outcome = 0;
        bool live = false;  // state_ holds this shot's state at step i
        // Nothing after the last measurement changes the register.
        for (std::size_t i = first_collapse_; i < end_;) {
            const TrajectoryStep& s = program_.steps[i];
            switch (s.kind) {
                case TrajectoryStep::Kind::segment:
                    // While the shot follows cached nodes there is no state to update; bring_to
                    // makes up for the skipped gates if the shot leaves the cache.
                    if (live) run_blocked(state_, *s.segment, nullptr);
                    ++i;
                    break;
                case TrajectoryStep::Kind::branch:
                    i = condition_holds(bits_, s.clbits, s.value) ? i + 1 : s.skip_to;
                    break;
                case TrajectoryStep::Kind::measure:
                case TrajectoryStep::Kind::reset: {
                    if (node < 0) {
                        // First miss of this shot. From here on the state stays live, because a
                        // new node has no children and each later collapse is a miss too.
                        if (!live) {
                            bring_to(i);
                            live = true;
                        }
                        const auto [p0, p1] = outcome_weights(state_, s.qubit);
                        node = static_cast<std::int64_t>(nodes_.size());
                        nodes_.push_back({p0, p1, {-1, -1}});
                        if (parent >= 0) nodes_[static_cast<std::size_t>(parent)].child[parent_outcome] = node;
                    }
                    const Node& here = nodes_[static_cast<std::size_t>(node)];
                    // One draw even on a cached node, so a hit and a miss leave the engine in the
                    // same place.
                    const int o = collapse_outcome(uniform01(engine), here.p0, here.p1);
                    if (live) collapse(state_, s.qubit, o, o ? here.p1 : here.p0, s.kind == TrajectoryStep::Kind::reset);
                    outcomes_.push_back(static_cast<std::uint8_t>(o));
                    weights_.emplace_back(here.p0, here.p1);
                    if (s.kind == TrajectoryStep::Kind::measure) bits_[s.clbit] = static_cast<std::uint8_t>(o);
                    parent = node;
                    parent_outcome = o;
                    node = here.child[o];
                    ++i;
                    break;
                }
                case TrajectoryStep::Kind::channel: throw std::logic_error("shot: a noisy program has no cache");
            }
        }
        std::copy(bits_.begin(), bits_.end(), row);
    }

  private:
    static bool is_collapse(const TrajectoryStep& s) {
        return s.kind == TrajectoryStep::Kind::measure || s.kind == TrajectoryStep::Kind::reset;
    }

    // Weights at one measure or reset for one sequence of earlier outcomes; child[o] is the index
    // of the next one after outcome o, or -1 while unvisited. The step index need not be stored:
    // earlier outcomes fix the bits, and the bits fix the path.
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
        // The gates before the first collapse are the same for every shot, so they run once, and
        // later misses start from the copy.
        if (!root_ready_) {
            state_ = zero_state(program_.n_qubits);
            std::vector<std::uint8_t> zeros(program_.n_clbits, 0);
            replay(program_, state_, 0, first_collapse_, {}, {}, zeros);
            root_ = state_;
            root_ready_ = true;
        } else {
            state_ = root_;
        }
        // A scratch register, rebuilt from the stored outcomes, lets replay take the same branches
        // as the shot and land exactly on step i. bits_ is left alone because the shot is still
        // using it.
        replay_bits_.assign(program_.n_clbits, 0);
        replay(program_, state_, first_collapse_, i, outcomes_, weights_, replay_bits_);
    }

    const TrajectoryProgram& program_;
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
    explicit TrajectorySimulation(const Circuit& circuit) : program_(compile_trajectories(circuit)) {}

    std::string_view name() const override { return "state vector"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        std::vector<std::uint8_t> row(program_.n_clbits);
        // The cache lives for this one shot, so repeated calls gain nothing from it; sample_many
        // keeps one Shooter for all its shots.
        Shooter(program_).shot(engine, row.data());
        return {row.begin(), row.end()};
    }

    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        const std::uint64_t width = program_.n_clbits;
        // Rows per batch: at most 4096, at most 2^26 bytes unless a single row is wider, and at
        // least one. Width 3 gives 4096, width 100000 gives 67108864 / 100000 = 671. The inner max
        // avoids dividing by zero for a circuit without classical bits.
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
            // The buffer is reused: the next batch overwrites the rows the sink was given.
            sink(rows.data(), count);
            done += count;
        }
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument("expval: a dynamic circuit has no single final state");
    }

  private:
    TrajectoryProgram program_;
};

}  // namespace

TrajectoryProgram compile_trajectories(const Circuit& circuit) {
    ProgramBuilder builder(circuit);
    const bool collapse_measurements = circuit.is_dynamic();
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) identity[i] = i;
    std::vector<Frame> stack;
    stack.push_back({&circuit, 0, std::move(identity), {}, -1});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.circuit->nodes.size()) {
            // The target is set only now, when the steps of the body, nested ones included, have
            // all been emitted.
            if (frame.branch >= 0) builder.end_branch(frame.branch);
            stack.pop_back();
            continue;
        }
        // The reference points into the circuit's nodes, not the stack, so it survives the push
        // below. Advancing next here makes the enclosing block resume after this node.
        const Gate& gate = frame.circuit->nodes[frame.next++].gate;
        const auto q = [&](std::size_t k) { return frame.qubit_map[gate.qubits[k]]; };
        switch (gate.kind) {
            case GateKind::measure: {
                TrajectoryStep s;
                s.kind = TrajectoryStep::Kind::measure;
                s.qubit = q(0);
                s.clbit = resolve_clbit(frame.clbit_map, gate.clbit, builder.width());
                s.channel.flip = gate.flip;
                s.channel.flip_one = gate.flip_one;
                builder.step(std::move(s));
                break;
            }
            case GateKind::reset: {
                TrajectoryStep s;
                s.kind = TrajectoryStep::Kind::reset;
                s.qubit = q(0);
                builder.step(std::move(s));
                break;
            }
            // Emits nothing, so gates on both sides of a barrier can share a segment.
            case GateKind::barrier: break;
            case GateKind::composite:
            case GateKind::if_test: {
                if (!gate.sub) break;
                std::int64_t branch = -1;
                if (gate.kind == GateKind::if_test) {
                    std::vector<std::uint64_t> bits;
                    // Condition bits belong to the enclosing block, so its map applies, not the
                    // map of the body.
                    for (std::uint64_t b : gate.clbits) bits.push_back(resolve_clbit(frame.clbit_map, b, builder.width()));
                    branch = builder.branch(std::move(bits), gate.value);
                }
                std::vector<std::uint64_t> inner_qubits(gate.sub->n_qubits);
                // Composes the maps. With frame.qubit_map {4, 2} and gate.qubits {1, 0}, the inner
                // map is {2, 4}.
                for (std::size_t k = 0; k < inner_qubits.size(); ++k) inner_qubits[k] = q(k);
                std::vector<std::uint64_t> inner_clbits;
                if (gate.clbit_map.empty()) {
                    inner_clbits = frame.clbit_map;
                } else {
                    for (std::uint64_t b : gate.clbit_map)
                        inner_clbits.push_back(resolve_clbit(frame.clbit_map, b, builder.width()));
                }
                // `frame` dies with the push.
                stack.push_back({gate.sub.get(), 0, std::move(inner_qubits), std::move(inner_clbits), branch});
                break;
            }
            default: {
                Gate copy = gate;
                for (std::size_t k = 0; k < copy.qubits.size(); ++k) copy.qubits[k] = q(k);
                if (is_channel(gate.kind)) {
                    TrajectoryStep s;
                    s.kind = TrajectoryStep::Kind::channel;
                    s.channel = std::move(copy);
                    builder.step(std::move(s));
                    break;
                }
                builder.gate(std::move(copy));
                break;
            }
        }
    }
    TrajectoryProgram program = builder.take();
    program.collapse_measurements = collapse_measurements;
    return program;
}

bool condition_holds(const std::vector<std::uint8_t>& bits, const std::vector<std::uint64_t>& clbits,
                     std::uint64_t value) {
    // Bit k of value is compared with the k-th listed clbit, lowest first. For clbits {2, 5} and
    // value 2, bit 2 must be 0 and bit 5 must be 1. An empty list holds.
    for (std::size_t k = 0; k < clbits.size(); ++k)
        if (bits[clbits[k]] != ((value >> k) & 1)) return false;
    return true;
}

// Scaling r by the sum makes up for weights whose total has drifted from 1. With weights 0.25 and
// 0.75, r = 0.2 gives 0 and r = 0.25 gives 1. Because the comparison is strict, a p0 of zero is
// not picked, which matters since collapse divides by the square root of the chosen weight.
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
        // Rounds begin up to a chunk start. In a large state, the range [5000, 10000) gets c = 2
        // alone: chunk 1 starts at 4096, in another range, and chunk 2 is summed through 12287
        // although the range stops at 10000. Each partial entry therefore has one writer.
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
    // weight must be positive and belong to outcome; dividing by its root brings the squared sum
    // back to 1 up to rounding.
    const double s = 1.0 / std::sqrt(weight);
    Amplitude* a = state.amplitudes.data();
    const Amplitude zero{0.0, 0.0};
    // Over the indices with q clear, each paired with its partner: no two calls touch one amplitude.
    const std::uint64_t low = bit - 1;
    parallel_for(state.size() / 2, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t k = begin; k < end; ++k) {
            // Inserts a 0 at position q of k. For q = 1, low is 1 and k = 3 gives (2 << 1) | 1 =
            // 5, whose partner is 7.
            const std::uint64_t i = ((k & ~low) << 1) | (k & low);
            if (outcome == 0) {
                a[i] = scaled(a[i], s);
                a[i | bit] = zero;
            } else {
                // For a reset after outcome 1, the amplitude is read from the partner before the
                // next line clears it; swapping the two lines would lose it.
                a[i] = to_zero ? scaled(a[i | bit], s) : zero;
                a[i | bit] = to_zero ? zero : scaled(a[i | bit], s);
            }
        }
    });
}

void run_steps(const TrajectoryProgram& program, std::size_t from, State& state, std::vector<std::uint8_t>& bits,
               Engine& engine, ProbeCaptures* captures) {
    // bits must belong to the same point of the shot as state, since conditions read them from the
    // first step on.
    for (std::size_t i = from; i < program.steps.size();) {
        const TrajectoryStep& s = program.steps[i];
        switch (s.kind) {
            case TrajectoryStep::Kind::segment:
                run_blocked(state, *s.segment, captures);
                ++i;
                break;
            case TrajectoryStep::Kind::branch:
                i = condition_holds(bits, s.clbits, s.value) ? i + 1 : s.skip_to;
                break;
            case TrajectoryStep::Kind::measure:
            case TrajectoryStep::Kind::reset: {
                check_interrupt();
                const bool measure = s.kind == TrajectoryStep::Kind::measure;
                // Such a measure uses no draw and leaves its bit as it was. Resets are not covered
                // by the flag and collapse in either mode.
                if (measure && !program.collapse_measurements) {
                    ++i;
                    break;
                }
                const auto [p0, p1] = outcome_weights(state, s.qubit);
                const int o = collapse_outcome(uniform01(engine), p0, p1);
                collapse(state, s.qubit, o, o ? p1 : p0, !measure);
                // The state keeps the true outcome o while the register gets the flipped one. The
                // flip comes after the outcome's draw, which fixes the order in which the engine
                // is used.
                if (measure) bits[s.clbit] = static_cast<std::uint8_t>(o ^ read_flip(s.channel, o, engine));
                ++i;
                break;
            }
            case TrajectoryStep::Kind::channel:
                apply_channel(state, s.channel, engine);
                ++i;
                break;
        }
    }
}

State run_trajectory(const TrajectoryProgram& program, Engine& engine, ProbeCaptures* captures,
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
