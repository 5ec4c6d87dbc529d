/*
 * Runs dynamic or noisy circuits on a matrix-product state as random trajectories, a shot
 * replaying the lowered program with an engine of its own. The leading unitary segments are
 * applied once to a prefix state; a trajectory copies it and sends the remaining steps through
 * interpret, which drives MpsShot. Kraus channels take their probabilities from a reduced density
 * matrix read at the canonical center, so the center moves before the sites are read. Deferred
 * measurements are drawn afterwards from the final state. Engines are seeded one after another
 * before the parallel work starts, so the thread count does not change the results.
 */
#include "backends/mps_trajectories.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>

#include "backends/channel_kernels.h"
#include "backends/interpreter.h"
#include "circuit/channel.h"
#include "circuit/interrupt.h"
#include "circuit/progress.h"
#include "mps/mps_run.h"
#include "mps/mps_sampling.h"
#include "statevector/executor.h"

namespace zel {
namespace {

using mps::Complex;
using mps::Matrix;

// Spelled out so that no fused multiply-add can creep in.
Complex times(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The (left x right) slice of a site tensor at physical bit s, conjugated when asked.
Matrix slice(const SiteTensor& t, std::uint64_t s, bool conjugate) {
    Matrix m(t.left, t.right);
    for (std::uint64_t l = 0; l < t.left; ++l)
        for (std::uint64_t r = 0; r < t.right; ++r) {
            // Site data is stored in the order left bond, physical bit, right bond. With right =
            // 3, the entry l = 1, s = 0, r = 2 sits at (1 * 2 + 0) * 3 + 2 = 8.
            const Complex x = t.data[(l * 2 + s) * t.right + r];
            m(l, r) = conjugate ? std::conj(x) : x;
        }
    return m;
}

// Row-major 2x2 matrices in the order I, X, Y, Z. Both the channel codes and the X in reset index
// this table, so the order must not change.
constexpr std::array<std::array<Complex, 4>, 4> kPaulis = {{
    {Complex{1, 0}, {}, {}, Complex{1, 0}},
    {Complex{}, Complex{1, 0}, Complex{1, 0}, Complex{}},
    {Complex{}, Complex{0, -1}, Complex{0, 1}, Complex{}},
    {Complex{1, 0}, {}, {}, Complex{-1, 0}},
}};

// Index 0 is the identity and costs nothing. The others are unitary on one site, so the canonical
// form survives wherever the center stands.
void apply_pauli(MPS& state, std::uint64_t qubit, std::size_t p) {
    if (p != 0) state.apply(std::span<const std::uint64_t>(&qubit, 1), kPaulis[p]);
}

}  // namespace

// Returns the row-major density matrix of one qubit (4 entries) or two distinct qubits (16
// entries). It moves the center, which changes the site tensors but not the state they represent.
std::vector<Complex> reduced_density_matrix(MPS& state, const std::vector<std::uint64_t>& qubits) {
    if (qubits.empty() || qubits.size() > 2) throw std::invalid_argument("zel: a channel acts on 1 or 2 qubits");
    const std::uint64_t lo = std::min(qubits.front(), qubits.back()), hi = std::max(qubits.front(), qubits.back());
    // With the center on the lower qubit, the sites left of it and those right of the higher one
    // contract to identities, so the work is limited to the sites lo to hi.
    state.move_center(lo);
    const std::vector<SiteTensor>& sites = state.sites();
    const SiteTensor& first = sites[lo];
    if (qubits.size() == 1) {
        // Left of the center the sites are left-orthonormal and right of it right-orthonormal.
        std::vector<Complex> rho(4);
        for (std::uint64_t a = 0; a < 2; ++a)
            for (std::uint64_t b = 0; b < 2; ++b) {
                // rho(a, b) sums psi_a * conj(psi_b) over both bonds; the second factor carries
                // the conjugate.
                Complex sum{};
                for (std::uint64_t l = 0; l < first.left; ++l)
                    for (std::uint64_t r = 0; r < first.right; ++r)
                        sum += times(first.data[(l * 2 + a) * first.right + r], std::conj(first.data[(l * 2 + b) * first.right + r]));
                rho[a * 2 + b] = sum;
            }
        return rho;
    }
    // env[a][a'](r, r') = Σ_l A[l,a,r] conj(A[l,a',r']), carried through the sites between.
    std::array<std::array<Matrix, 2>, 2> env;
    for (std::uint64_t a = 0; a < 2; ++a)
        for (std::uint64_t b = 0; b < 2; ++b) env[a][b] = mps::adjoint_multiply(slice(first, a, true), slice(first, b, true));
    // adjoint_multiply(conj(A_a), conj(A_b)) = A_aᵀ conj(A_b): env(r, r') as above.
    for (std::uint64_t i = lo + 1; i < hi; ++i) {
        const SiteTensor& t = sites[i];
        const Matrix s0 = slice(t, 0, true), s1 = slice(t, 1, true);
        for (auto& row : env)
            for (Matrix& e : row) {
                // Moves e from the site's left bond to its right bond. Adding the terms for
                // physical bits 0 and 1 traces this qubit out. Both terms need the old e, so it is
                // replaced after the second one. For neighbouring qubits the loop does not run.
                Matrix next = mps::adjoint_multiply(s0, mps::multiply(e, s0));
                const Matrix other = mps::adjoint_multiply(s1, mps::multiply(e, s1));
                for (std::size_t k = 0; k < next.data.size(); ++k) next.data[k] += other.data[k];
                e = std::move(next);
            }
    }
    // ρ[(a,b),(a',b')] = Σ_{m,m'} env[a][a'](m, m') · (C_b C_b'^H)(m, m').
    const SiteTensor& last = sites[hi];
    // d[b][c] closes the chain at the higher qubit. The sites beyond it are right-orthonormal, so
    // its right bond is summed against itself.
    std::array<std::array<Matrix, 2>, 2> d;
    for (std::uint64_t b = 0; b < 2; ++b)
        for (std::uint64_t c = 0; c < 2; ++c) {
            // (C_b C_c^H)(m, m') = Σ_r C_b(m, r) conj(C_c(m', r)).
            Matrix dm(last.left, last.left);
            const Matrix cb = slice(last, b, false), cc = slice(last, c, false);
            for (std::uint64_t m = 0; m < last.left; ++m)
                for (std::uint64_t n = 0; n < last.left; ++n) {
                    Complex sum{};
                    for (std::uint64_t r = 0; r < last.right; ++r) sum += times(cb(m, r), std::conj(cc(n, r)));
                    dm(m, n) = sum;
                }
            d[b][c] = std::move(dm);
        }
    // Local index bit 0 is qubits[0].
    const bool low_first = qubits[0] == lo;
    std::vector<Complex> rho(16);
    for (std::uint64_t a = 0; a < 2; ++a)
        for (std::uint64_t b = 0; b < 2; ++b)
            for (std::uint64_t a2 = 0; a2 < 2; ++a2)
                for (std::uint64_t b2 = 0; b2 < 2; ++b2) {
                    Complex sum{};
                    const Matrix& e = env[a][a2];
                    const Matrix& dd = d[b][b2];
                    // Both matrices are square on the bond entering site hi and share the index
                    // order (m, m'), so an entrywise product without a transpose gives the sum.
                    for (std::size_t k = 0; k < e.data.size(); ++k) sum += times(e.data[k], dd.data[k]);
                    // a belongs to the lower site and b to the higher one, whatever order the
                    // caller used. For qubits {5, 2}, a is the bit of qubit 2 and goes to local
                    // bit 1: a = 1, b = 0 gives row 2.
                    const std::uint64_t row = low_first ? (a | b << 1) : (b | a << 1);
                    const std::uint64_t col = low_first ? (a2 | b2 << 1) : (b2 | a2 << 1);
                    rho[row * 4 + col] = sum;
                }
    return rho;
}

// Applies one randomly chosen operator of the channel and leaves the state normalized. A single
// uniform number is taken before the kinds part ways, so both paths use up the same amount of
// randomness here.
void apply_channel(MPS& state, const Gate& channel, Engine& engine) {
    const double r = uniform01(engine);
    const std::vector<std::uint64_t>& qubits = channel.qubits;
    if (is_pauli_channel(channel.kind)) {
        // Pauli probabilities do not depend on the state, so no density matrix is needed. A
        // two-qubit code is 4 * p0 + p1: code 7 puts X (7 / 4 = 1) on qubits[0] and Z (7 % 4 = 3)
        // on qubits[1].
        const std::size_t code = pick_pauli(pauli_probabilities(channel), r);
        if (qubits.size() == 1) {
            apply_pauli(state, qubits[0], code);
        } else {
            apply_pauli(state, qubits[0], code / 4);
            apply_pauli(state, qubits[1], code % 4);
        }
        return;
    }
    const std::vector<KrausMatrix> ops = kraus_operators(channel);
    // Besides giving the matrix, this call leaves the center on the lowest qubit of the channel,
    // where the operator is applied below.
    const std::vector<Complex> rho = reduced_density_matrix(state, qubits);
    const std::size_t dim = std::size_t{1} << qubits.size();
    // ⟨K†K⟩ = Σ_i (K ρ K†)_ii.
    std::vector<double> weights(ops.size());
    double total = 0.0;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        double w = 0.0;
        for (std::size_t i = 0; i < dim; ++i) {
            Complex sum{};
            for (std::size_t j = 0; j < dim; ++j)
                for (std::size_t j2 = 0; j2 < dim; ++j2)
                    sum += times(times(ops[k][i * dim + j], rho[j * dim + j2]), std::conj(ops[k][i * dim + j2]));
            // The diagonal of K rho K† is real up to rounding, so the imaginary part is dropped.
            // The clamp below stops a tiny negative sum from becoming a negative probability.
            w += sum.real();
        }
        total += weights[k] = std::max(w, 0.0);
    }
    // Walks the cumulative weights. With weights 0.7 and 0.3 and r = 0.8, 0.8 < 0.7 fails and 0.8
    // < 1.0 picks operator 1. Scaling r by total absorbs a sum that is slightly off 1. If rounding
    // lets the loop run out, pick is the last operator with a positive weight, because zero
    // weights are skipped.
    std::size_t pick = 0;
    double cumulative = 0.0;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        if (weights[k] <= 0.0) continue;
        pick = k;
        cumulative += weights[k];
        if (r * total < cumulative) break;
    }
    // K applied to the state has squared norm weights[pick], so dividing by its root restores norm
    // 1: a weight of 0.25 gives a scale of 2.
    const double scale = weights[pick] > 0.0 ? 1.0 / std::sqrt(weights[pick]) : 0.0;
    std::vector<Complex> scaled(ops[pick].size());
    for (std::size_t i = 0; i < scaled.size(); ++i) scaled[i] = ops[pick][i] * scale;
    // A matrix that is not unitary keeps the canonical form only where the center stands.
    if (qubits.size() == 1) state.move_center(qubits[0]);
    state.apply(qubits, scaled);
}

namespace {

// A trajectory's steps on a matrix-product state, drawing as the state-vector trajectories draw.
struct MpsShot {
    // References to the caller's objects, which must outlive the interpret call.
    const Program& program;
    MPS& state;
    Engine& engine;

    void segment(const ProgramStep& s) {
        if (s.segment) apply_circuit(state, *s.segment);
    }
    void measure(const ProgramStep& s, std::uint8_t& bit) {
        // Deferred measurements draw nothing here and leave the bit as it was; shot() fills it in
        // from the final state.
        if (!program.collapse_measurements) return;
        const int outcome = draw(s);
        // The state has collapsed onto the true outcome, and a readout error alters the recorded
        // bit alone: outcome 1 with a flip is stored as 0 while the qubit stays in 1. The outcome
        // is drawn before the flip.
        bit = static_cast<std::uint8_t>(outcome ^ read_flip(s.channel, outcome, engine));
    }
    void reset(const ProgramStep& s) {
        // Collapses the qubit, then applies X if it was found in 1, so it ends in 0. The outcome
        // is not recorded.
        if (draw(s)) apply_pauli(state, s.qubit, 1);
    }
    void channel(const ProgramStep& s) { apply_channel(state, s.channel, engine); }

    int draw(const ProgramStep& s) {
        check_interrupt();
        const auto [p0, p1] = state.outcome_weights(s.qubit);
        const int outcome = collapse_outcome(uniform01(engine), p0, p1);
        // The weights were read before the collapse, and the one passed on must belong to the
        // drawn outcome.
        state.collapse(s.qubit, outcome, outcome ? p1 : p0);
        return outcome;
    }
};

}  // namespace

// The steps before from must already be contained in state, and bits must hold the classical
// register, sized by the caller.
void run_mps_steps(const Program& program, std::size_t from, MPS& state, std::vector<std::uint8_t>& bits,
                   Engine& engine) {
    MpsShot shot{program, state, engine};
    interpret(program, from, program.steps.size(), bits, shot);
}

// Advances the parent engine by exactly two words, so a shot's engine depends on its position in
// the run and not on batches or threads.
Engine shot_engine(Engine& engine) {
    // Two words, so that the shots of one run do not meet the same seed.
    const std::uint32_t a = engine(), b = engine();
    std::seed_seq seed{a, b};
    return Engine(seed);
}

namespace {

// Once constructed, the program and prefix state are only read, so worker threads share one object
// and a shot works on its own copy.
class MpsTrajectorySimulation final : public Simulation {
  public:
    MpsTrajectorySimulation(const Circuit& circuit, const TruncationOptions& options)
        : program_(lower(circuit)),
          prefix_(std::max<std::uint64_t>(program_.n_qubits, 1), options) {
        // The leading unitary segments draw nothing, so every shot starts from their state.
        while (start_ < program_.steps.size() && program_.steps[start_].kind == ProgramStep::Kind::segment) {
            // start_ ends at the first step that is not a segment, and trajectories resume there.
            if (program_.steps[start_].segment) apply_circuit(prefix_, *program_.steps[start_].segment);
            ++start_;
        }
        for (std::size_t i = 0; i < program_.steps.size(); ++i) {
            const ProgramStep& s = program_.steps[i];
            if (s.kind != ProgramStep::Kind::measure) continue;
            measures_.push_back(i);
            // One past the highest measured qubit: measuring qubits 1 and 4 gives 5, and 0 means
            // there is nothing to sample.
            sampled_ = std::max(sampled_, s.qubit + 1);
        }
    }

    std::string_view name() const override { return "mps trajectories"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        Engine own = shot_engine(engine);
        std::vector<std::uint8_t> row(program_.n_clbits);
        shot(own, row.data());
        return {row.begin(), row.end()};
    }

    // A batch has at most 1024 shots and about 2^22 bytes of rows, but at least one shot: width
    // 100 gives 1024 shots, width 8192 gives 512.
    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        const std::uint64_t width = program_.n_clbits;
        // Enough shots per batch to keep every thread busy; the rows and the engines (5 KiB each) stay small.
        const std::uint64_t batch = std::max<std::uint64_t>(1, std::min<std::uint64_t>(1024, (1 << 22) / std::max<std::uint64_t>(width, 1)));
        std::vector<std::uint8_t> rows;
        std::vector<Engine> engines;
        for (std::uint64_t done = 0; done < shots;) {
            check_interrupt();
            const std::uint64_t count = std::min(batch, shots - done);
            rows.assign(count * width, 0);
            engines.clear();
            // Seeding stays outside the parallel part because the parent engine is shared and must
            // be advanced in shot order.
            for (std::uint64_t i = 0; i < count; ++i) engines.push_back(shot_engine(engine));
            parallel_tasks(count, [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t i = begin; i < end; ++i) shot(engines[i], rows.data() + i * width);
            });
            // Rows arrive in shot order. The buffer is reused by the next batch, so a sink has to
            // copy what it keeps.
            sink(rows.data(), count);
            done += count;
        }
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument("expval: a dynamic or noisy circuit's shots end in different states");
    }

    // One trajectory's final MPS, drawn as shot() draws up to its deferred measurements.
    MPS trajectory(Engine& engine, std::vector<std::uint8_t>& bits) const {
        // The copy keeps prefix_ unchanged for the other shots.
        MPS state = prefix_;
        bits.assign(program_.n_clbits, 0);
        run_mps_steps(program_, start_, state, bits, engine);
        return state;
    }

  private:
    void shot(Engine& engine, std::uint8_t* row) const {
        std::vector<std::uint8_t> bits;
        MPS state = trajectory(engine, bits);
        if (!program_.collapse_measurements) {
            // The deferred measurements: one Born draw of the final state, then the flips in order.
            if (sampled_ != 0) state.move_center(0);
            // With the center at site 0, the sites from sampled_ on are right-orthonormal and drop
            // out of the draw.
            std::vector<std::uint8_t> drawn(sampled_);
            sample_mps(state, engine, 1, sampled_, drawn.data());
            for (std::size_t i : measures_) {
                const ProgramStep& s = program_.steps[i];
                // Follows program order, so the later of two measurements into one clbit wins.
                // Repeated measurements of one qubit share its drawn value but take their readout
                // flips separately.
                bits[s.clbit] = static_cast<std::uint8_t>(drawn[s.qubit] ^ read_flip(s.channel, drawn[s.qubit], engine));
            }
        }
        std::copy(bits.begin(), bits.end(), row);
    }

    // Must be declared before prefix_, whose initializer reads program_.n_qubits.
    Program program_;
    MPS prefix_;
    std::size_t start_ = 0;
    std::vector<std::size_t> measures_;
    std::uint64_t sampled_ = 0;
};

}  // namespace

std::unique_ptr<Simulation> make_mps_trajectory_simulation(const Circuit& circuit, const TruncationOptions& options) {
    check_mps_circuit(circuit, true, true);
    return std::make_unique<MpsTrajectorySimulation>(circuit, options);
}

// Averages the expectation value of the trajectories' final states. Deferred measurements are not
// drawn, so the spread comes from channels, resets and collapsing measurements.
Estimate expval_mps_trajectories(const Circuit& circuit, const PauliSum& hamiltonian, std::uint64_t shots,
                                 std::optional<std::uint32_t> seed, const TruncationOptions& options) {
    circuit.require_bound("simulate");
    if (shots == 0) throw std::invalid_argument("expval: shots must be at least 1");
    check_mps_circuit(circuit, true, true);
    std::vector<std::vector<std::pair<std::uint64_t, char>>> terms;
    std::vector<double> coefficients;
    for (const PauliTerm& term : hamiltonian.terms) {
        (void)term.full_string(circuit.n_qubits);  // the length check of every other method
        // Factors and coefficients are parallel arrays, matched by index.
        terms.push_back(term.factors);
        coefficients.push_back(term.coefficient);
    }
    const MpsTrajectorySimulation simulation(circuit, options);
    // Welford's running mean and sum of squared deviations, in shot order; the values of a batch are
    // computed on the worker pool first.
    double mean = 0.0;
    double squares = 0.0;
    with_sample_engine(seed, [&](Engine& engine) {
        std::vector<Engine> engines;
        std::vector<double> values;
        for (std::uint64_t done = 0; done < shots;) {
            check_interrupt();
            const std::uint64_t count = std::min<std::uint64_t>(1024, shots - done);
            engines.clear();
            for (std::uint64_t i = 0; i < count; ++i) engines.push_back(shot_engine(engine));
            values.assign(count, 0.0);
            parallel_tasks(count, [&](std::uint64_t begin, std::uint64_t end) {
                std::vector<std::uint8_t> bits;
                for (std::uint64_t i = begin; i < end; ++i)
                    values[i] = simulation.trajectory(engines[i], bits).expval(terms, coefficients);
            });
            for (std::uint64_t i = 0; i < count; ++i) {
                const double value = values[i];
                // delta uses the old mean and the product below the new one. Values 1 and 3 give
                // mean 1 and squares 0, then delta 2, mean 2 and squares 2 * (3 - 2) = 2. Adding
                // up serially keeps the rounding independent of the thread count.
                const double delta = value - mean;
                mean += delta / static_cast<double>(done + i + 1);
                squares += delta * (value - mean);
            }
            advance_progress(ProgressUnit::shots, count);
            done += count;
        }
        return 0;
    });
    Estimate estimate;
    estimate.mean = mean;
    // The sample variance divides by shots - 1, so a single shot has no error estimate and yields
    // NaN. For the values 1 and 3 this is sqrt(2 / 1 / 2) = 1.
    estimate.standard_error = shots < 2 ? std::numeric_limits<double>::quiet_NaN()
                                        : std::sqrt(squares / static_cast<double>(shots - 1) / static_cast<double>(shots));
    return estimate;
}

MPS run_mps_trajectory(const Circuit& circuit, const TruncationOptions& options, Engine& engine) {
    check_mps_circuit(circuit, true, true);
    const MpsTrajectorySimulation simulation(circuit, options);
    // Derives the engine as sample() does, so the same parent engine state reproduces the
    // trajectory of the first shot. Deferred measurements leave the returned state uncollapsed.
    Engine own = shot_engine(engine);
    std::vector<std::uint8_t> bits;
    MPS state = simulation.trajectory(own, bits);
    state.move_center(0);
    return state;
}

}  // namespace zel
