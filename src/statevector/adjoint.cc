#include "statevector/adjoint.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/points.h"
#include "statevector/run.h"

namespace zel {
namespace {

constexpr Amplitude kZero{0.0, 0.0};

Amplitude times_i(Amplitude a) { return {-a.imag(), a.real()}; }
Amplitude scaled(double r, Amplitude a) { return {r * a.real(), r * a.imag()}; }
Amplitude phase(double angle) { return {std::cos(angle), std::sin(angle)}; }

// ∂U/∂angle of a single-qubit gate, 2x2 row-major.
std::vector<Amplitude> single_derivative(GateKind kind, const std::vector<double>& p, std::size_t slot) {
    const double c = std::cos(p[0] * 0.5);
    const double s = std::sin(p[0] * 0.5);
    switch (kind) {
        case GateKind::rx: case GateKind::crx: return {{-0.5 * s, 0.0}, {0.0, -0.5 * c}, {0.0, -0.5 * c}, {-0.5 * s, 0.0}};
        case GateKind::ry: case GateKind::cry: return {{-0.5 * s, 0.0}, {-0.5 * c, 0.0}, {0.5 * c, 0.0}, {-0.5 * s, 0.0}};
        case GateKind::rz: case GateKind::crz: return {{-0.5 * s, -0.5 * c}, kZero, kZero, {-0.5 * s, 0.5 * c}};
        default: break;  // u, cu: U = [[c, -e^{iλ} s], [e^{iφ} s, e^{i(φ+λ)} c]]
    }
    const Amplitude e_phi = phase(p[1]);
    const Amplitude e_lam = phase(p[2]);
    const Amplitude e_both = phase(p[1] + p[2]);
    switch (slot) {
        case 0: return {{-0.5 * s, 0.0}, scaled(-0.5 * c, e_lam), scaled(0.5 * c, e_phi), scaled(-0.5 * s, e_both)};
        case 1: return {kZero, kZero, times_i(scaled(s, e_phi)), times_i(scaled(c, e_both))};
        default: return {kZero, times_i(scaled(-s, e_lam)), kZero, times_i(scaled(c, e_both))};
    }
}

// A controlled gate's derivative: the target's 2x2 derivative on the rows and columns whose control
// bit (local bit 0) is 1, zero elsewhere.
std::vector<Amplitude> controlled(const std::vector<Amplitude>& d) {
    std::vector<Amplitude> m(16, kZero);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) m[(1 + 2 * r) * 4 + (1 + 2 * c)] = d[r * 2 + c];
    return m;
}

// One record of the flattened circuit: the gate with its angles bound and its qubits mapped, and for
// each symbolic angle the top-level parameters it depends on with their coefficients.
struct Step {
    Gate gate;
    std::vector<std::uint64_t> qubits;
    std::vector<std::pair<std::size_t, std::vector<std::pair<std::uint64_t, double>>>> slots;
};

std::vector<Step> flatten(const Circuit& circuit, std::span<const double> values) {
    std::unordered_map<std::string, std::uint64_t> index;
    for (std::uint64_t k = 0; k < circuit.parameters().size(); ++k) index.emplace(circuit.parameters()[k], k);
    struct Frame {
        const Circuit* circuit;
        std::uint64_t next;
        std::vector<std::uint64_t> qubit_map;
    };
    std::vector<Frame> stack;
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    for (std::uint64_t q = 0; q < circuit.n_qubits; ++q) identity[q] = q;
    stack.push_back({&circuit, 0, std::move(identity)});
    std::vector<Step> steps;
    std::vector<double> local;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.circuit->nodes.size()) {
            stack.pop_back();
            continue;
        }
        const Gate& gate = frame.circuit->nodes[frame.next++].gate;
        if (gate.kind == GateKind::composite) {
            if (!gate.sub) continue;
            std::vector<std::uint64_t> inner(gate.qubits.size());
            for (std::size_t i = 0; i < inner.size(); ++i) inner[i] = frame.qubit_map[gate.qubits[i]];
            stack.push_back({gate.sub.get(), 0, std::move(inner)});  // frame is invalid from here
            continue;
        }
        if (gate.kind == GateKind::measure || gate.kind == GateKind::barrier || gate.kind == GateKind::probe) continue;
        Step step;
        step.gate = gate;
        step.gate.exprs.clear();
        step.qubits.resize(gate.qubits.size());
        for (std::size_t i = 0; i < gate.qubits.size(); ++i) step.qubits[i] = frame.qubit_map[gate.qubits[i]];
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

std::vector<Amplitude> conjugate_transpose(const std::vector<Amplitude>& m) {
    const std::size_t dim = static_cast<std::size_t>(std::sqrt(static_cast<double>(m.size())));
    std::vector<Amplitude> t(m.size());
    for (std::size_t r = 0; r < dim; ++r)
        for (std::size_t c = 0; c < dim; ++c) t[c * dim + r] = std::conj(m[r * dim + c]);
    return t;
}

void apply_local(State& state, std::span<const std::uint64_t> qubits, const std::vector<Amplitude>& m) {
    if (qubits.size() == 1) apply_single(state, qubits[0], m[0], m[1], m[2], m[3]);
    else apply_matrix(state, qubits, m);
}

}  // namespace

std::vector<Amplitude> gate_derivative(const Gate& gate, std::size_t slot) {
    switch (gate.kind) {
        case GateKind::rx: case GateKind::ry: case GateKind::rz: case GateKind::u:
            return single_derivative(gate.kind, gate.params, slot);
        case GateKind::crx: case GateKind::cry: case GateKind::crz: case GateKind::cu:
            return controlled(single_derivative(gate.kind, gate.params, slot));
        case GateKind::cp: {
            std::vector<Amplitude> m(16, kZero);
            m[15] = times_i(phase(gate.params[0]));
            return m;
        }
        default:
            throw std::logic_error("gradient: no derivative for gate kind " + std::string(gate_info(gate.kind).name));
    }
}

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
    const std::size_t k = qubits.size();
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> offsets(dim, 0);
    for (std::uint64_t l = 0; l < dim; ++l)
        for (std::size_t j = 0; j < k; ++j)
            if ((l >> j) & 1) offsets[l] |= std::uint64_t{1} << qubits[j];
    // Rows whose matrix entries are all zero (the control-0 rows of a controlled derivative) add nothing.
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < dim; ++r)
        for (std::uint64_t c = 0; c < dim; ++c)
            if (matrix[r * dim + c] != kZero) {
                rows.push_back(r);
                break;
            }
    const std::uint64_t groups = bra.size() >> k;
    constexpr std::uint64_t kChunk = 4096;
    const std::uint64_t n_chunks = (groups + kChunk - 1) / kChunk;
    std::vector<double> partial(n_chunks, 0.0);
    const Amplitude* b = bra.amplitudes.data();
    const Amplitude* a = ket.amplitudes.data();
    const Amplitude* m = matrix.data();
    auto chunk_sum = [&](std::uint64_t chunk) {
        double sum = 0.0;
        const std::uint64_t stop = std::min(groups, (chunk + 1) * kChunk);
        for (std::uint64_t g = chunk * kChunk; g < stop; ++g) {
            std::uint64_t e = g;
            for (std::uint64_t p : sorted) e = ((e >> p) << (p + 1)) | (e & ((std::uint64_t{1} << p) - 1));
            for (std::uint64_t r : rows) {
                double re = 0.0, im = 0.0;
                for (std::uint64_t c = 0; c < dim; ++c) {
                    const Amplitude entry = m[r * dim + c];
                    const Amplitude x = a[e | offsets[c]];
                    re += entry.real() * x.real() - entry.imag() * x.imag();
                    im += entry.real() * x.imag() + entry.imag() * x.real();
                }
                const Amplitude y = b[e | offsets[r]];
                sum += y.real() * re + y.imag() * im;  // Re(conj(y) · (M ket)_r)
            }
        }
        return sum;
    };
    // Each chunk is summed whole by the range that holds its first group, so the partial sums, and
    // their sum in chunk order, do not depend on how the groups were split.
    parallel_for(groups, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t chunk = (begin + kChunk - 1) / kChunk; chunk * kChunk < end; ++chunk)
            partial[chunk] = chunk_sum(chunk);
    });
    double total = 0.0;
    for (double x : partial) total += x;
    return 2.0 * total;
}

std::vector<double> gradient(const Circuit& circuit, const PauliSum& hamiltonian, std::span<const double> values) {
    const Circuit bound = circuit.bind(values);
    std::vector<Step> steps = flatten(circuit, values);
    State psi = run(bound);
    State lambda;
    apply_pauli_sum(psi, hamiltonian, lambda);
    std::vector<double> result(values.size(), 0.0);
    for (std::size_t i = steps.size(); i-- > 0;) {
        check_interrupt();
        const Step& step = steps[i];
        const std::vector<Amplitude> inverse = conjugate_transpose(gate_matrix(step.gate));
        apply_local(psi, step.qubits, inverse);
        for (const auto& [slot, uses] : step.slots) {
            const double d = sandwich(lambda, step.qubits, gate_derivative(step.gate, slot), psi);
            for (const auto& [parameter, coefficient] : uses) result[parameter] += coefficient * d;
        }
        if (i > 0) apply_local(lambda, step.qubits, inverse);
    }
    return result;
}

std::vector<double> gradient_points(const Circuit& circuit, const PauliSum& hamiltonian,
                                    std::span<const double> points, std::uint64_t m) {
    const std::uint64_t p = circuit.parameters().size();
    if (points.size() != m * p)
        throw std::invalid_argument("gradient: expected " + std::to_string(m) + " points of " + std::to_string(p) +
                                    " values");
    std::vector<double> result(m * p);
    for_each_point(m, circuit.n_qubits, [&](std::uint64_t i) {
        const std::vector<double> g = gradient(circuit, hamiltonian, points.subspan(i * p, p));
        std::copy(g.begin(), g.end(), result.begin() + static_cast<std::ptrdiff_t>(i * p));
    });
    return result;
}

}  // namespace zel
