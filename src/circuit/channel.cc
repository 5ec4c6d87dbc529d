/*
 * Gives the noise records of a circuit their meaning: which kinds are channels, which values they
 * accept, and which matrices they stand for. Kraus operators are the common form, built from
 * pauli_probabilities for the Pauli kinds and read back by the trace check and the twirl. The
 * conversions index params directly, so they rely on the counts that check_channel enforces.
 * Readout error is kept on the measurement itself, in flip and flip_one, and the searches and
 * copies over whole circuits handle it next to the channels.
 */
#include "circuit/channel.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace zel {
namespace {

using Complex = std::complex<double>;

[[noreturn]] void invalid(const Gate& gate, const std::string& why) {
    throw std::invalid_argument("zel: " + std::string(gate_info(gate.kind).name) + ": " + why);
}

// The shortest text that reads back as the same double: six fixed digits would print 1.0000000000001
// as "1.000000" and hide why it was refused.
std::string exact_text(double x) {
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so the buffer has room to spare.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x);
    return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

void check_probability(const Gate& gate, double p, const char* what) {
    // Written as a negated range because NaN fails every comparison: testing p < 0 or p > 1 would
    // let it through.
    if (!(p >= 0.0 && p <= 1.0))
        invalid(gate, std::string(what) + " must be a probability in [0, 1], got " + exact_text(p));
}

// The four one-qubit Paulis, row-major.
KrausMatrix pauli_matrix(int p) {
    const Complex o{0.0, 0.0}, one{1.0, 0.0}, i{0.0, 1.0};
    switch (p) {
        case 1: return {o, one, one, o};
        case 2: return {o, -i, i, o};
        case 3: return {one, o, o, -one};
        default: return {one, o, o, one};
    }
}

// a on the first qubit (index bit 0), b on the second.
KrausMatrix pauli_pair_matrix(int a, int b) {
    const KrausMatrix pa = pauli_matrix(a), pb = pauli_matrix(b);
    KrausMatrix m(16);
    // Bit 0 of r and c selects the entry of pa and bit 1 that of pb. For a = 1, b = 0, the entry
    // at r = 0, c = 1 is pa[1] * pb[0] = 1, so X flips the first qubit's bit and leaves the second
    // alone.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r * 4 + c] = pa[(r & 1) * 2 + (c & 1)] * pb[(r >> 1) * 2 + (c >> 1)];
    return m;
}

std::size_t dimension(const Gate& gate) { return std::size_t{1} << gate.qubits.size(); }

// The channel that takes populations to the thermal state p1 at rate 1/T1 and coherences to 0 at rate
// 1/T2: rho11 -> p1 (1 - e1) + e1 rho11, rho01 -> e2 rho01. Decay and excitation are one operator each;
// the rest is diagonal, diag(a, b) and diag(0, c) with a^2 = A, b = e2 / a and c^2 = B - b^2, which
// T2 <= 2 T1 keeps non-negative (e2^2 <= e1 <= A B). Operators that vanish are left out.
std::vector<KrausMatrix> thermal_relaxation_operators(const std::vector<double>& params) {
    // With p1 = 0, e1 = 0.25 and e2 = 0.5, which is T2 = 2 T1, decay is 0.75, a is 1 and b is
    // 0.25. The first operator is diag(1, 0.5), c^2 is 0 and drops out, and the decay operator
    // holds sqrt(0.75).
    const double t1 = params[0], t2 = params[1], time = params[2], p1 = params[3];
    const double e1 = std::exp(-time / t1), e2 = std::exp(-time / t2);
    const double decay = 1.0 - e1;
    const double a = 1.0 - p1 * decay;          // what stays in |0><0|
    const double b = 1.0 - (1.0 - p1) * decay;  // what stays in |1><1|
    const Complex o{0.0, 0.0};
    std::vector<KrausMatrix> result;
    const double root_a = std::sqrt(a);
    // a reaches 0 when p1 is 1 and decay has rounded to 1. The guard avoids a division by zero
    // there.
    const double coherent = root_a > 0.0 ? e2 / root_a : 0.0;
    result.push_back({Complex{root_a, 0.0}, o, o, Complex{coherent, 0.0}});
    // At T2 = 2 T1 with p1 = 0 the exact value is 0, and rounding may push it just below. The test
    // keeps such a value away from the square root, which would return NaN.
    if (const double c = b - coherent * coherent; c > 0.0) result.push_back({o, o, o, Complex{std::sqrt(c), 0.0}});
    // Entry 1 is row 0, column 1, so this operator moves |1> to |0>; the next one fills entry 2
    // and moves |0> to |1>.
    if (const double down = (1.0 - p1) * decay; down > 0.0) result.push_back({o, Complex{std::sqrt(down), 0.0}, o, o});
    if (const double up = p1 * decay; up > 0.0) result.push_back({o, o, Complex{std::sqrt(up), 0.0}, o});
    return result;
}

}  // namespace

// thermal_relaxation is tested by name, so it counts as a channel wherever its number lies
// relative to the range.
bool is_channel(GateKind kind) {
    const auto v = static_cast<std::uint32_t>(kind);
    return (v >= kFirstChannelKind && v < kChannelKindEnd) || kind == GateKind::thermal_relaxation;
}

bool is_pauli_channel(GateKind kind) {
    // Depends on the numeric order of GateKind: a Pauli channel numbered above depolarize2 would
    // be missed, and any other channel numbered below it would be taken for a Pauli one.
    return is_channel(kind) && static_cast<std::uint32_t>(kind) <= static_cast<std::uint32_t>(GateKind::depolarize2);
}

// Each case fills in the error outcomes, and the identity gets what remains. depolarize1 with p =
// 0.3 gives 0.1 for each of X, Y and Z and leaves 0.7 for entry 0.
std::vector<double> pauli_probabilities(const Gate& gate) {
    const auto& p = gate.params;
    std::vector<double> result;
    switch (gate.kind) {
        case GateKind::x_error: result = {0.0, p[0], 0.0, 0.0}; break;
        case GateKind::y_error: result = {0.0, 0.0, p[0], 0.0}; break;
        case GateKind::z_error: result = {0.0, 0.0, 0.0, p[0]}; break;
        case GateKind::pauli_channel_1: result = {0.0, p[0], p[1], p[2]}; break;
        case GateKind::depolarize1: result = {0.0, p[0] / 3, p[0] / 3, p[0] / 3}; break;
        case GateKind::pauli_channel_2:
            result.assign(16, 0.0);
            // The record stores 15 numbers without the identity, so params index k belongs to
            // outcome k + 1.
            for (int k = 0; k < 15; ++k) result[k + 1] = p[k];
            break;
        // This sets entry 0 as well, but the sum below starts at 1 and entry 0 is then
        // overwritten.
        case GateKind::depolarize2: result.assign(16, p[0] / 15); break;
        default: throw std::invalid_argument("zel: " + std::string(gate_info(gate.kind).name) + " is not a Pauli channel");
    }
    double rest = 1.0;
    for (std::size_t k = 1; k < result.size(); ++k) rest -= result[k];
    // check_channel accepts sums slightly above 1, so the rest can come out just below zero.
    // Clamping keeps it a probability.
    result[0] = rest < 0.0 ? 0.0 : rest;
    return result;
}

std::vector<KrausMatrix> kraus_operators(const Gate& gate) {
    const Complex o{0.0, 0.0}, one{1.0, 0.0};
    std::vector<KrausMatrix> result;
    if (is_pauli_channel(gate.kind)) {
        const std::vector<double> probabilities = pauli_probabilities(gate);
        for (std::size_t k = 0; k < probabilities.size(); ++k) {
            // Leaving out impossible outcomes makes the number of operators depend on the values:
            // x_error with p = 0 yields the identity alone.
            if (probabilities[k] <= 0.0) continue;
            // Four entries mean one qubit. Otherwise k splits into two base-4 digits: k = 6 is 1
            // and 2, X on the first qubit and Y on the second.
            KrausMatrix m = probabilities.size() == 4 ? pauli_matrix(static_cast<int>(k))
                                                      : pauli_pair_matrix(static_cast<int>(k / 4), static_cast<int>(k % 4));
            // A channel uses each operator twice, as K ρ K†, so the square root brings the
            // probability back exactly once.
            const double s = std::sqrt(probabilities[k]);
            for (Complex& z : m) z = {z.real() * s, z.imag() * s};
            result.push_back(std::move(m));
        }
        return result;
    }
    switch (gate.kind) {
        case GateKind::amplitude_damp: {
            // The second operator carries |1> to |0> with probability g; the first shrinks what
            // stays in |1> so that the two still sum to the identity.
            const double g = gate.params[0];
            return {{one, o, o, Complex{std::sqrt(1.0 - g), 0.0}}, {o, Complex{std::sqrt(g), 0.0}, o, o}};
        }
        case GateKind::phase_damp: {
            // Both operators are diagonal, so populations stay put and only the coherence shrinks,
            // by sqrt(1 - l): l = 0.36 leaves 0.8 of it.
            const double l = gate.params[0];
            return {{one, o, o, Complex{std::sqrt(1.0 - l), 0.0}}, {o, o, o, Complex{std::sqrt(l), 0.0}}};
        }
        case GateKind::thermal_relaxation: return thermal_relaxation_operators(gate.params);
        case GateKind::kraus: {
            const std::size_t d = dimension(gate);
            // Each complex entry takes two doubles, real part first, so a matrix takes 8 numbers
            // for one qubit and 32 for two. An incomplete last matrix is not read; check_channel
            // refuses such a record.
            const std::size_t per = 2 * d * d;
            for (std::size_t start = 0; start + per <= gate.params.size(); start += per) {
                KrausMatrix m(d * d);
                for (std::size_t e = 0; e < d * d; ++e) m[e] = {gate.params[start + 2 * e], gate.params[start + 2 * e + 1]};
                result.push_back(std::move(m));
            }
            return result;
        }
        default: throw std::invalid_argument("zel: " + std::string(gate_info(gate.kind).name) + " is not a channel");
    }
}

void check_channel(const Gate& gate) {
    // Kraus records come first and return early, because their number of params varies and can't
    // be compared with a fixed count from gate_info.
    if (gate.kind == GateKind::kraus) {
        if (gate.qubits.size() != 1 && gate.qubits.size() != 2)
            invalid(gate, "acts on 1 or 2 qubits, got " + std::to_string(gate.qubits.size()));
        // The shape is settled before kraus_operators runs, since that function cuts params into
        // matrices by this size.
        const std::size_t d = dimension(gate);
        if (gate.params.empty() || gate.params.size() % (2 * d * d) != 0)
            invalid(gate, "expects one or more " + std::to_string(d) + "x" + std::to_string(d) + " matrices");
        for (double v : gate.params)
            if (!std::isfinite(v)) invalid(gate, "matrix entries must be finite");
        // Σ K†K = I: entry (r, c) is Σ_k Σ_i conj(K[i][r]) K[i][c].
        const std::vector<KrausMatrix> ops = kraus_operators(gate);
        double worst = 0.0;
        for (std::size_t r = 0; r < d; ++r)
            for (std::size_t c = 0; c < d; ++c) {
                Complex sum{0.0, 0.0};
                for (const KrausMatrix& k : ops)
                    for (std::size_t i = 0; i < d; ++i) sum += std::conj(k[i * d + r]) * k[i * d + c];
                // Keeps the largest deviation of any entry. A single operator diag(1, 0.9) gives
                // 0.81 at (1, 1), so worst is 0.19 and the record is refused.
                worst = std::max(worst, std::abs(sum - Complex{r == c ? 1.0 : 0.0, 0.0}));
            }
        if (!(worst <= 1e-10))
            invalid(gate, "the operators are not trace preserving (the sum of K†K differs from the identity by " +
                              exact_text(worst) + ")");
        return;
    }
    const GateInfo& info = gate_info(gate.kind);
    // Must come before the checks below, which read params by index.
    if (gate.qubits.size() != info.n_qubits || gate.params.size() != info.n_params)
        invalid(gate, "malformed record");
    if (gate.kind == GateKind::thermal_relaxation) {
        const double t1 = gate.params[0], t2 = gate.params[1], time = gate.params[2];
        // Infinite times are allowed: no relaxation, or no dephasing beyond it.
        if (!(t1 > 0.0)) invalid(gate, "t1 must be positive, got " + exact_text(t1));
        if (!(t2 > 0.0)) invalid(gate, "t2 must be positive, got " + exact_text(t2));
        // Above this bound the coherences would outlive what the populations allow, and c^2 in
        // thermal_relaxation_operators could turn negative. Two infinite times pass, as infinity
        // <= infinity holds.
        if (!(t2 <= 2.0 * t1))
            invalid(gate, "t2 must be at most 2 t1, got t2 = " + exact_text(t2) + " and t1 = " + exact_text(t1));
        // An infinite time together with an infinite t1 would give infinity / infinity, a NaN in
        // the exponent.
        if (!(time >= 0.0 && std::isfinite(time)))
            invalid(gate, "time must be finite and non-negative, got " + exact_text(time));
        check_probability(gate, gate.params[3], "excited_population");
        return;
    }
    double total = 0.0;
    for (double p : gate.params) {
        check_probability(gate, p, gate.kind == GateKind::amplitude_damp ? "gamma"
                                   : gate.kind == GateKind::phase_damp   ? "lam"
                                                                         : "each probability");
        total += p;
    }
    // The slack absorbs rounding when several probabilities, up to 15, are meant to add up to
    // exactly 1.
    if (total > 1.0 + 1e-12) invalid(gate, "the probabilities sum to " + exact_text(total) + ", above 1");
}

void check_flip(double flip) {
    if (!(flip >= 0.0 && flip <= 1.0))
        throw std::invalid_argument("zel: measure: flip must be a probability in [0, 1], got " + exact_text(flip));
}

void check_readout(double p1_given_0, double p0_given_1) {
    if (!(p1_given_0 >= 0.0 && p1_given_0 <= 1.0 && p0_given_1 >= 0.0 && p0_given_1 <= 1.0))
        throw std::invalid_argument("zel: measure: readout must be two probabilities in [0, 1], got (" +
                                    exact_text(p1_given_0) + ", " + exact_text(p0_given_1) + ")");
}

std::pair<double, double> readout_of(const Gate& measure) {
    return {flip_probability(measure, 0), flip_probability(measure, 1)};
}

// (0.1, 0.1) is stored as flip alone and (0.1, 0.3) as flip plus flip_one. The reset matters when
// the measurement already had an asymmetric error: the old flip_one would otherwise still win for
// bit 1.
void set_readout(Gate& measure, double p1_given_0, double p0_given_1) {
    measure.flip = p1_given_0;
    if (p0_given_1 == p1_given_0) {
        measure.flip_one.reset();
    } else {
        measure.flip_one = p0_given_1;
    }
}

namespace {

// Walks records in circuit order, blocks in place, until `visit` returns true. An explicit stack,
// because blocks nest deeper than the C++ stack; a snapshot shared by many blocks is entered once.
template <class Visit>
bool walk(const Circuit& circuit, const Visit& visit) {
    std::vector<std::pair<const Circuit*, std::size_t>> stack{{&circuit, 0}};
    std::unordered_set<const Circuit*> seen{&circuit};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next == current->nodes.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the push below, because growing the stack can invalidate
        // current and next. gate refers to the circuit's own node and stays valid.
        const Gate& gate = current->nodes[next++].gate;
        if (visit(gate)) return true;
        // Skipping a snapshot already seen can't hide a match, as its records were visited on the
        // first pass or are still waiting on the stack.
        if (gate.sub && seen.insert(gate.sub.get()).second) stack.emplace_back(gate.sub.get(), 0);
    }
    return false;
}

// Presence of a flip counts, not its size: a measurement with flip 0.0 is noisy too. flip_one
// needs no test of its own, since set_readout always sets flip with it.
bool noisy_record(const Gate& gate) { return is_channel(gate.kind) || gate.flip.has_value(); }

}  // namespace

bool is_noisy(const Circuit& circuit) { return walk(circuit, noisy_record); }

// The qubit numbers are those of the record within its own block, not the outer circuit's: an
// error on a block's qubit 0 reads "on qubit 0" wherever the block is placed.
std::string first_noise(const Circuit& circuit) {
    std::string found;
    walk(circuit, [&](const Gate& gate) {
        if (!noisy_record(gate)) return false;
        std::string qubits;
        for (std::size_t i = 0; i < gate.qubits.size(); ++i) qubits += (i ? "," : "") + std::to_string(gate.qubits[i]);
        found = std::string(gate.flip ? "measure with flip" : gate_info(gate.kind).name) +
                (gate.qubits.size() == 1 ? " on qubit " : " on qubits ") + qubits;
        return true;
    });
    return found;
}

void refuse_noise(const Circuit& circuit, const std::string& context) {
    // The description doubles as the test: it is empty only when the walk found no noisy record,
    // so one walk is enough.
    const std::string noise = first_noise(circuit);
    if (!noise.empty())
        throw std::invalid_argument(context + ": the circuit is noisy (" + noise +
                                    "), so it has no single final state; sample it, or run one trajectory with "
                                    "run(circuit, seed=...)");
}

namespace {

// Projects each operator onto each Pauli and keeps only the squared weights. phase_damp with lam =
// 0.36 has the operators diag(1, 0.8) and diag(0, 0.6); their traces with Z are 0.2 and -0.6, so
// p(Z) = (0.04 + 0.36) / 4 = 0.1.
Gate twirled(const Gate& channel) {
    const std::size_t d = dimension(channel);
    const std::vector<KrausMatrix> ops = kraus_operators(channel);
    std::vector<double> p;
    // Starts at 1 because the identity's share is not stored; pauli_probabilities recovers it as
    // the rest.
    for (std::size_t code = 1; code < d * d; ++code) {
        const KrausMatrix pauli = d == 2 ? pauli_matrix(static_cast<int>(code))
                                         : pauli_pair_matrix(static_cast<int>(code / 4), static_cast<int>(code % 4));
        double total = 0.0;
        for (const KrausMatrix& k : ops) {
            // Summing conj(P) times K entry by entry gives tr(P†K) without forming the product.
            // Paulis are Hermitian, so this equals tr(P K).
            Complex trace{0.0, 0.0};
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = 0; j < d; ++j) trace += std::conj(pauli[j * d + i]) * k[j * d + i];
            total += std::norm(trace);
        }
        p.push_back(total / static_cast<double>(d * d));
    }
    Gate result;
    result.kind = d == 2 ? GateKind::pauli_channel_1 : GateKind::pauli_channel_2;
    result.qubits = channel.qubits;
    result.params = std::move(p);
    return result;
}

}  // namespace

Circuit pauli_twirl(const Circuit& circuit) {
    Circuit result(circuit.n_qubits, circuit.name, circuit.dynamic);
    result.qregs = circuit.qregs;
    result.cregs = circuit.cregs;
    for (const Node& node : circuit.nodes) {
        const Gate& gate = node.gate;
        if (is_channel(gate.kind) && !is_pauli_channel(gate.kind)) {
            result.append_node(twirled(gate));
            continue;
        }
        // Everything else is carried over unchanged, Pauli channels and readout flips included, so
        // the twirled circuit can still be noisy.
        Gate copy = gate;
        if (copy.sub) copy.sub = pauli_twirl(*copy.sub).snapshot();
        result.append_node(std::move(copy));
    }
    // Set after the records are appended, so the copy ends with the source's count even where no
    // record uses the last bits.
    result.n_clbits = circuit.n_clbits;
    return result;
}

Circuit without_noise(const Circuit& circuit) {
    Circuit result(circuit.n_qubits, circuit.name, circuit.dynamic);
    result.qregs = circuit.qregs;
    result.cregs = circuit.cregs;
    for (const Node& node : circuit.nodes) {
        // Dropping the record shifts later ones down, so node indices of the source don't carry
        // over to the result.
        if (is_channel(node.gate.kind)) continue;
        Gate gate = node.gate;
        gate.flip.reset();
        gate.flip_one.reset();
        // Only noisy blocks are rebuilt. A noiseless one keeps the snapshot it shares with the
        // source.
        if (gate.sub && is_noisy(*gate.sub)) gate.sub = without_noise(*gate.sub).snapshot();
        result.append_node(std::move(gate));
    }
    result.n_clbits = circuit.n_clbits;
    return result;
}

}  // namespace zel
