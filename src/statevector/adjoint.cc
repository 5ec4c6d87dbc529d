#include "statevector/adjoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "circuit/ops/gate_row.h"
#include "circuit/ops/inverse.h"
#include "circuit/progress.h"
#include "circuit/record_walk.h"
#include "statevector/adjoint_step.h"
#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/points.h"
#include "statevector/run.h"

namespace zel {
namespace {

constexpr Amplitude kZero{0.0, 0.0};

// One record of the flattened circuit: the gate with its angles bound and its qubits mapped, and for
// each symbolic angle the top-level parameters it depends on with their coefficients.
struct Step {
    Gate gate;
    std::vector<std::uint64_t> qubits;
    std::vector<std::pair<std::size_t, std::vector<std::pair<std::uint64_t, double>>>> slots;
};

// The backward sweep un-computes one final state; a reset, a condition or a collapsing measurement
// leaves a mixture of them instead, and skipping those records would differentiate another circuit.
void refuse_dynamic(const Circuit& circuit) {
    if (circuit.is_dynamic())
        throw std::invalid_argument(
            "gradient: the circuit is dynamic (it has a reset, a condition or dynamic=True), so each shot ends in "
            "its own state; the adjoint gradient needs one final state");
}

std::vector<Step> flatten(const Circuit& circuit, std::span<const double> values) {
    std::unordered_map<std::string, std::uint64_t> index;
    for (std::uint64_t k = 0; k < circuit.parameters().size(); ++k) index.emplace(circuit.parameters()[k], k);
    std::vector<Step> steps;
    std::vector<double> local;
    for (RecordWalk walk(circuit); const Gate* record = walk.next();) {
        const Gate& gate = *record;
        if (gate.kind == GateKind::measure || gate.kind == GateKind::barrier || gate.kind == GateKind::probe ||
            is_annotation(gate.kind))
            continue;
        Step step;
        step.gate = gate;
        step.gate.exprs.clear();
        step.qubits.resize(gate.qubits.size());
        for (std::size_t i = 0; i < gate.qubits.size(); ++i) step.qubits[i] = walk.qubit(gate, i);
        for (std::size_t slot = 0; slot < gate.exprs.size(); ++slot) {
            const AngleExpr& e = gate.exprs[slot];
            if (!e.symbolic()) continue;
            local.resize(e.names.size());
            for (std::size_t k = 0; k < e.names.size(); ++k) local[k] = values[index.at(e.names[k])];
            step.gate.params[slot] = e.evaluate(local);
            const std::vector<double> coefficients = e.coefficients();
            std::vector<std::pair<std::uint64_t, double>> uses;
            for (std::size_t k = 0; k < e.names.size(); ++k)
                if (coefficients[k + 1] != 0.0) uses.emplace_back(index.at(e.names[k]), coefficients[k + 1]);
            step.slots.emplace_back(slot, std::move(uses));
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The record whose kernel undoes the gate, so that un-computing runs the gate kernels; nullopt where the
// row's inverse is not one record, which is undone through its conjugate-transposed matrix. p, ccz and mcx
// were undone by their matrix before the adjoint read the rows, and their own kernels differ from it in
// the signs of zeros, so they keep the matrix and gradients keep their bits.
std::optional<Gate> inverse_record(const Gate& gate) {
    if (gate.kind == GateKind::p || gate.kind == GateKind::ccz || gate.kind == GateKind::mcx) return std::nullopt;
    switch (gate_row(gate.kind).inverse) {
        case InverseRule::self:
        case InverseRule::partner:
        case InverseRule::negate_angles:
        case InverseRule::negate_and_swap_phases: return inverse_records(gate).front();
        default: return std::nullopt;
    }
}

std::vector<Amplitude> conjugate_transpose(const std::vector<Amplitude>& m) {
    const std::size_t dim = static_cast<std::size_t>(std::sqrt(static_cast<double>(m.size())));
    std::vector<Amplitude> t(m.size());
    for (std::size_t r = 0; r < dim; ++r)
        for (std::size_t c = 0; c < dim; ++c) t[c * dim + r] = std::conj(m[r * dim + c]);
    return t;
}

void apply_local(const AmplitudeSpan& s, std::span<const std::uint64_t> qubits, const std::vector<Amplitude>& m) {
    if (qubits.size() == 1) apply_single(s, qubits[0], m[0], m[1], m[2], m[3]);
    else apply_matrix(s, qubits, m);
}

// A gate's undoing: its inverse record's kernel, or the conjugate-transposed matrix.
struct Undo {
    std::optional<Gate> record;
    std::vector<Amplitude> matrix;

    explicit Undo(const Gate& gate) : record(inverse_record(gate)) {
        if (!record) matrix = conjugate_transpose(gate_matrix(gate));
    }
    void apply(const AmplitudeSpan& s, std::span<const std::uint64_t> qubits) const {
        if (record) apply_gate(s, *record, qubits);
        else apply_local(s, qubits, matrix);
    }
};

bool one_pass_steps = true;

// Blocks of the backward sweep: two states' blocks (512 KB) stay in a core's L2 cache.
constexpr std::uint64_t kAdjointBlockBits = 14;
// Every block holds the lowest qubits whole, so it is gathered from pieces of at least 16 KB.
constexpr std::uint64_t kAdjointContiguousBits = 10;
// Steps gathered into one blocked run at most, which bounds the partial sums kept per block.
constexpr std::size_t kAdjointRunLimit = 1024;

// Re Σ conj(bra) · (M ket) over groups of amplitudes that differ only in the matrix's qubits.
struct SandwichPlan {
    std::vector<std::uint64_t> sorted;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> rows;  // rows with a non-zero entry (a controlled derivative has half)
    std::vector<Amplitude> matrix;
    std::uint64_t dim;

    SandwichPlan(std::span<const std::uint64_t> qubits, std::span<const Amplitude> m)
        : sorted(qubits.begin(), qubits.end()), matrix(m.begin(), m.end()), dim(std::uint64_t{1} << qubits.size()) {
        std::sort(sorted.begin(), sorted.end());
        offsets.assign(dim, 0);
        for (std::uint64_t l = 0; l < dim; ++l)
            for (std::size_t j = 0; j < qubits.size(); ++j)
                if ((l >> j) & 1) offsets[l] |= std::uint64_t{1} << qubits[j];
        for (std::uint64_t r = 0; r < dim; ++r)
            for (std::uint64_t c = 0; c < dim; ++c)
                if (matrix[r * dim + c] != kZero) {
                    rows.push_back(r);
                    break;
                }
    }

    // Groups [first, stop) in order, one running sum.
    double sum(const Amplitude* b, const Amplitude* a, std::uint64_t first, std::uint64_t stop) const {
        if (dim == 2) return sum_single(b, a, first, stop);
        double total = 0.0;
        for (std::uint64_t g = first; g < stop; ++g) {
            std::uint64_t e = g;
            for (std::uint64_t p : sorted) e = ((e >> p) << (p + 1)) | (e & ((std::uint64_t{1} << p) - 1));
            for (std::uint64_t r : rows) {
                double re = 0.0, im = 0.0;
                for (std::uint64_t c = 0; c < dim; ++c) {
                    const Amplitude entry = matrix[r * dim + c];
                    const Amplitude x = a[e | offsets[c]];
                    re += entry.real() * x.real() - entry.imag() * x.imag();
                    im += entry.real() * x.imag() + entry.imag() * x.real();
                }
                const Amplitude y = b[e | offsets[r]];
                total += y.real() * re + y.imag() * im;  // Re(conj(y) · (M ket)_r)
            }
        }
        return total;
    }

    // The one-qubit case written out: most parameterised gates have one qubit.
    double sum_single(const Amplitude* b, const Amplitude* a, std::uint64_t first, std::uint64_t stop) const {
        const std::uint64_t q = sorted[0];
        const std::uint64_t low = (std::uint64_t{1} << q) - 1;
        const std::uint64_t partner = std::uint64_t{1} << q;
        const Amplitude m00 = matrix[0], m01 = matrix[1], m10 = matrix[2], m11 = matrix[3];
        double total = 0.0;
        for (std::uint64_t g = first; g < stop; ++g) {
            const std::uint64_t e = ((g & ~low) << 1) | (g & low);
            const Amplitude x0 = a[e], x1 = a[e | partner];
            const double t0_re = (m00.real() * x0.real() - m00.imag() * x0.imag()) + (m01.real() * x1.real() - m01.imag() * x1.imag());
            const double t0_im = (m00.real() * x0.imag() + m00.imag() * x0.real()) + (m01.real() * x1.imag() + m01.imag() * x1.real());
            const double t1_re = (m10.real() * x0.real() - m10.imag() * x0.imag()) + (m11.real() * x1.real() - m11.imag() * x1.imag());
            const double t1_im = (m10.real() * x0.imag() + m10.imag() * x0.real()) + (m11.real() * x1.imag() + m11.imag() * x1.real());
            const Amplitude y0 = b[e], y1 = b[e | partner];
            total += (y0.real() * t0_re + y0.imag() * t0_im) + (y1.real() * t1_re + y1.imag() * t1_im);
        }
        return total;
    }
};

// Calls f(i) for i in [0, count), spread over the threads however few items there are: parallel_for
// keeps short ranges on one thread, so each item is stretched over a span of indices and run by the
// range that holds the start of its span.
template <class F>
void for_each_item(std::uint64_t count, const F& f) {
    const std::uint64_t span = kParallelThreshold;
    if (count < 2 || num_threads() == 1) {
        for (std::uint64_t i = 0; i < count; ++i) f(i);
        return;
    }
    parallel_for(count * span, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = (begin + span - 1) / span; i * span < end; ++i) f(i);
    });
}

}  // namespace

std::vector<Amplitude> gate_matrix(const Gate& gate) {
    const std::size_t k = gate.qubits.size();
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<std::uint64_t> local(k);
    for (std::size_t j = 0; j < k; ++j) local[j] = j;
    std::vector<Amplitude> m(dim * dim);
    State column;
    for (std::uint64_t c = 0; c < dim; ++c) {
        column.amplitudes.assign(dim, kZero);
        column.amplitudes[c] = {1.0, 0.0};
        apply_gate(column, gate, local);
        for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] = column[r];
    }
    return m;
}

double sandwich(const State& bra, std::span<const std::uint64_t> qubits, std::span<const Amplitude> matrix,
                const State& ket) {
    const SandwichPlan plan(qubits, matrix);
    const std::uint64_t groups = bra.size() >> qubits.size();
    constexpr std::uint64_t kChunk = 4096;
    const std::uint64_t n_chunks = (groups + kChunk - 1) / kChunk;
    std::vector<double> partial(n_chunks, 0.0);
    // Each chunk is summed whole by the range that holds its first group, so the partial sums, and
    // their sum in chunk order, do not depend on how the groups were split.
    parallel_for(groups, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t chunk = (begin + kChunk - 1) / kChunk; chunk * kChunk < end; ++chunk)
            partial[chunk] = plan.sum(bra.amplitudes.data(), ket.amplitudes.data(), chunk * kChunk,
                                      std::min(groups, (chunk + 1) * kChunk));
    });
    double total = 0.0;
    for (double x : partial) total += x;
    return 2.0 * total;
}

std::vector<double> gradient(const Circuit& circuit, const PauliSum& hamiltonian, std::span<const double> values,
                             double* value, const RunOptions& options) {
    check_gradient_options(options);
    refuse_dynamic(circuit);
    const Circuit bound = circuit.bind(values);
    std::vector<Step> steps = flatten(circuit, values);
    State psi = options.is_default() ? run(bound) : std::get<State>(run(bound, options));
    if (value) *value = expval(psi, hamiltonian);
    State lambda;
    apply_pauli_sum(psi, hamiltonian, lambda);
    std::vector<double> result(values.size(), 0.0);
    const std::uint64_t n = circuit.n_qubits;
    // A block holds 2^block_bits amplitudes: the lowest `contiguous` qubits always, plus up to
    // block_bits - contiguous higher qubits that a run of steps needs, gathered from contiguous pieces.
    const std::uint64_t block_bits = std::min<std::uint64_t>(kAdjointBlockBits, n);
    const std::uint64_t contiguous = std::min<std::uint64_t>(kAdjointContiguousBits, block_bits);
    const std::uint64_t max_high = block_bits - contiguous;
    auto add = [&](const Step& step, std::size_t k, double d) {
        for (const auto& [parameter, coefficient] : step.slots[k].second) result[parameter] += coefficient * d;
    };
    auto merge_high = [&](const Step& step, std::vector<std::uint64_t>& high) {
        for (std::uint64_t q : step.qubits)
            if (q >= contiguous && std::find(high.begin(), high.end(), q) == high.end()) high.push_back(q);
        return high.size() <= max_high;
    };
    // A gradient at one point counts the steps of its backward sweep that are done.
    Progress* progress = current_progress();
    expect_progress(ProgressUnit::steps, steps.size());
    std::uint64_t reported = 0;
    auto report = [&](std::uint64_t done) {
        advance_progress(progress, ProgressUnit::steps, done - reported);
        reported = done;
    };
    for (std::size_t i = steps.size(); i-- > 0;) {
        check_interrupt();
        report(steps.size() - 1 - i);
        std::vector<std::uint64_t> high;
        if (!merge_high(steps[i], high)) {
            const Step& step = steps[i];
            const Undo undo(step.gate);
            undo.apply(whole_state(psi), step.qubits);
            for (std::size_t k = 0; k < step.slots.size(); ++k)
                add(step, k, sandwich(lambda, step.qubits, gate_derivative(step.gate, step.slots[k].first), psi));
            if (i > 0) undo.apply(whole_state(lambda), step.qubits);
            continue;
        }
        // A run of steps whose qubits fit one block goes through the two states one block at a time,
        // while the block sits in cache. Each derivative is summed per block, then over the blocks in
        // order, whatever thread ran them.
        std::size_t first = i;
        while (first > 0 && i - first < kAdjointRunLimit) {
            std::vector<std::uint64_t> wider = high;
            if (!merge_high(steps[first - 1], wider)) break;
            high = std::move(wider);
            --first;
        }
        std::sort(high.begin(), high.end());
        // The widest contiguous part that leaves room for the run's qubits above it.
        std::uint64_t low_bits = contiguous;
        for (std::uint64_t c = block_bits; c > contiguous; --c) {
            const auto above = static_cast<std::uint64_t>(high.end() - std::lower_bound(high.begin(), high.end(), c));
            if (c + above <= block_bits) {
                low_bits = c;
                break;
            }
        }
        const std::vector<std::uint64_t> gathered(std::lower_bound(high.begin(), high.end(), low_bits), high.end());
        auto local = [&](std::uint64_t q) {
            if (q < low_bits) return q;
            return low_bits + static_cast<std::uint64_t>(std::find(gathered.begin(), gathered.end(), q) - gathered.begin());
        };
        struct Prepared {
            Undo undo;
            std::vector<std::uint64_t> qubits;  // in the block
            std::vector<SandwichPlan> derivatives;
            std::size_t column;  // first column of its slots in the partial sums
            bool one_pass = false;
            Matrix2 undo_entries{};
            std::vector<Matrix2> derivative_entries;
        };
        std::vector<Prepared> prepared;
        std::size_t columns = 0;
        for (std::size_t s = i + 1; s-- > first;) {
            std::vector<std::uint64_t> qubits;
            for (std::uint64_t q : steps[s].qubits) qubits.push_back(local(q));
            Prepared p{Undo(steps[s].gate), qubits, {}, columns, false, {}, {}};
            for (const auto& slot : steps[s].slots) p.derivatives.emplace_back(qubits, gate_derivative(steps[s].gate, slot.first));
            if (one_pass_steps && single_pair_kind(steps[s].gate)) {
                p.one_pass = true;
                if (p.undo.record) {
                    p.undo_entries = single_entries(*p.undo.record);
                } else {
                    for (std::size_t e = 0; e < 4; ++e) p.undo_entries[e] = p.undo.matrix[e];
                }
                for (const SandwichPlan& plan : p.derivatives)
                    p.derivative_entries.push_back({plan.matrix[0], plan.matrix[1], plan.matrix[2], plan.matrix[3]});
            }
            columns += p.derivatives.size();
            prepared.push_back(std::move(p));
        }
        const std::uint64_t piece = std::uint64_t{1} << low_bits;
        const std::uint64_t n_pieces = std::uint64_t{1} << gathered.size();
        const std::uint64_t block = piece * n_pieces;
        const std::uint64_t n_blocks = psi.size() / block;
        std::vector<std::uint64_t> piece_offset(n_pieces, 0);
        for (std::uint64_t j = 0; j < n_pieces; ++j)
            for (std::size_t k = 0; k < gathered.size(); ++k)
                if ((j >> k) & 1) piece_offset[j] |= std::uint64_t{1} << gathered[k];
        std::vector<std::uint64_t> others;  // positions that tell the blocks apart
        for (std::uint64_t p = low_bits; p < n; ++p)
            if (!std::binary_search(gathered.begin(), gathered.end(), p)) others.push_back(p);
        std::vector<double> partial(n_blocks * columns, 0.0);
        for_each_item(n_blocks, [&](std::uint64_t b) {
            std::uint64_t base = 0;
            for (std::size_t k = 0; k < others.size(); ++k)
                if ((b >> k) & 1) base |= std::uint64_t{1} << others[k];
            thread_local std::vector<Amplitude> ket_buffer, bra_buffer;
            Amplitude* ket = psi.amplitudes.data() + base;
            Amplitude* bra = lambda.amplitudes.data() + base;
            if (n_pieces > 1) {
                ket_buffer.resize(block);
                bra_buffer.resize(block);
                for (std::uint64_t j = 0; j < n_pieces; ++j) {
                    std::copy_n(psi.amplitudes.data() + base + piece_offset[j], piece, ket_buffer.data() + j * piece);
                    std::copy_n(lambda.amplitudes.data() + base + piece_offset[j], piece, bra_buffer.data() + j * piece);
                }
                ket = ket_buffer.data();
                bra = bra_buffer.data();
            }
            const AmplitudeSpan ket_span{ket, block, false};
            const AmplitudeSpan bra_span{bra, block, false};
            for (std::size_t r = 0; r < prepared.size(); ++r) {
                const Prepared& p = prepared[r];
                if (p.one_pass) {
                    undo_and_differentiate(ket, bra, block, p.qubits[0], p.undo_entries, p.derivative_entries, i - r > 0,
                                           std::span<double>(partial).subspan(b * columns + p.column, p.derivatives.size()));
                    continue;
                }
                p.undo.apply(ket_span, p.qubits);
                for (std::size_t k = 0; k < p.derivatives.size(); ++k)
                    partial[b * columns + p.column + k] = p.derivatives[k].sum(bra, ket, 0, block >> p.qubits.size());
                if (i - r > 0) p.undo.apply(bra_span, p.qubits);
            }
            if (n_pieces > 1) {
                for (std::uint64_t j = 0; j < n_pieces; ++j) {
                    std::copy_n(ket_buffer.data() + j * piece, piece, psi.amplitudes.data() + base + piece_offset[j]);
                    std::copy_n(bra_buffer.data() + j * piece, piece, lambda.amplitudes.data() + base + piece_offset[j]);
                }
            }
        });
        for (std::size_t r = 0; r < prepared.size(); ++r)
            for (std::size_t k = 0; k < prepared[r].derivatives.size(); ++k) {
                double total = 0.0;
                for (std::uint64_t b = 0; b < n_blocks; ++b) total += partial[b * columns + prepared[r].column + k];
                add(steps[i - r], k, 2.0 * total);
            }
        i = first;
    }
    report(steps.size());
    return result;
}

void set_one_pass_steps(bool on) { one_pass_steps = on; }

void check_gradient_options(const RunOptions& options) {
    if (options.precision != Precision::double_precision)
        throw std::invalid_argument(
            "gradient: precision=\"single\" is not taken; the backward sweep sums derivatives in double precision");
}

std::vector<double> gradient_points(const Circuit& circuit, const PauliSum& hamiltonian,
                                    std::span<const double> points, std::uint64_t m, std::vector<double>* values,
                                    const RunOptions& options) {
    check_gradient_options(options);
    refuse_dynamic(circuit);
    const std::uint64_t p = circuit.parameters().size();
    if (points.size() != m * p)
        throw std::invalid_argument("gradient: expected " + std::to_string(m) + " points of " + std::to_string(p) +
                                    " values");
    std::vector<double> result(m * p);
    if (values) values->assign(m, 0.0);
    for_each_point(m, circuit.n_qubits, [&](std::uint64_t i) {
        const std::vector<double> g =
            gradient(circuit, hamiltonian, points.subspan(i * p, p), values ? values->data() + i : nullptr, options);
        std::copy(g.begin(), g.end(), result.begin() + static_cast<std::ptrdiff_t>(i * p));
    });
    return result;
}

}  // namespace zel
