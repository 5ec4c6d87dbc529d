/*
 * Applies noise channels to a state vector as single random trajectories, drawing one branch per
 * call instead of evolving a mixture. apply_channel tries the cheap routes first: Pauli channels
 * pick a code from fixed probabilities, and suitable thermal relaxation picks from a fixed
 * mixture. Otherwise it weighs every Kraus operator on the current state, picks one and applies it
 * rescaled. The Kraus kernels share a layout that splits the state into independent groups of 2 or
 * 4 amplitudes. Results depend on the order of engine draws, so adding or moving a draw changes
 * every later one.
 */
#include "backends/channel_kernels.h"

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "backends/trajectories.h"
#include "statevector/executor.h"
#include "statevector/kernels.h"

namespace zel {
namespace {

// Spelled out so that no fused multiply-add can creep in.
inline Amplitude times(Amplitude a, Amplitude b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The d amplitudes of K·ψ on the subspace of `base`, whose channel bits are all clear.
template <std::size_t D>
void local_product(const Amplitude* a, std::uint64_t base, const std::uint64_t* offsets, const KrausMatrix& k,
                   Amplitude* out) {
    for (std::size_t r = 0; r < D; ++r) {
        Amplitude sum{0.0, 0.0};
        for (std::size_t c = 0; c < D; ++c) sum += times(k[r * D + c], a[base | offsets[c]]);
        out[r] = sum;
    }
}

// Describes one group of amplitudes: `mask` has the channel's qubit bits, `offsets[c]` is what to
// OR into a base index for local index c, and `d` is the group size, 2 or 4.
struct Layout {
    std::uint64_t mask = 0;
    std::uint64_t offsets[4] = {0, 0, 0, 0};
    std::size_t d = 0;
};

Layout layout(const std::vector<std::uint64_t>& qubits) {
    if (qubits.empty() || qubits.size() > 2) throw std::invalid_argument("zel: a channel acts on 1 or 2 qubits");
    Layout l;
    l.d = std::size_t{1} << qubits.size();
    // Bit j of the local index stands for qubits[j]. For qubits {3, 1} the offsets are 0, 8, 2, 10
    // and the mask is 10.
    for (std::size_t c = 0; c < l.d; ++c)
        for (std::size_t j = 0; j < qubits.size(); ++j)
            if ((c >> j) & 1) l.offsets[c] |= std::uint64_t{1} << qubits[j];
    for (std::uint64_t q : qubits) l.mask |= std::uint64_t{1} << q;
    return l;
}

// Codes 1, 2 and 3 are X, Y and Z, with matrix entries passed row by row; code 0 is the identity
// and leaves the state untouched.
void apply_pauli(State& state, std::uint64_t q, std::size_t p) {
    const Amplitude o{0.0, 0.0}, one{1.0, 0.0}, i{0.0, 1.0};
    switch (p) {
        case 1: apply_single(state, q, o, one, one, o); break;
        case 2: apply_single(state, q, o, -i, i, o); break;
        case 3: apply_single(state, q, one, o, o, -one); break;
        default: break;
    }
}

}  // namespace

int read_flip(const Gate& measure, int bit, Engine& engine) {
    // Without a readout error no number is drawn, so the engine's sequence is unaffected.
    if (!measure.flip) return 0;
    return uniform01(engine) < flip_probability(measure, bit) ? 1 : 0;
}

// Returns the squared norm of K·ψ, which for a normalized state is the probability of that
// operator's branch. The state is only read, and the sum runs serially in index order, so its
// rounding does not depend on how work is split among threads.
double kraus_weight(const State& state, const std::vector<std::uint64_t>& qubits, const KrausMatrix& k) {
    const Layout l = layout(qubits);
    const Amplitude* a = state.amplitudes.data();
    double total = 0.0;
    Amplitude out[4];
    for (std::uint64_t base = 0; base < state.size(); ++base) {
        if (base & l.mask) continue;
        if (l.d == 2) local_product<2>(a, base, l.offsets, k, out);
        else local_product<4>(a, base, l.offsets, k, out);
        for (std::size_t r = 0; r < l.d; ++r) total += out[r].real() * out[r].real() + out[r].imag() * out[r].imag();
    }
    return total;
}

void apply_kraus(State& state, const std::vector<std::uint64_t>& qubits, const KrausMatrix& k, double scale) {
    const Layout l = layout(qubits);
    Amplitude* a = state.amplitudes.data();
    // Chunks may split a group, but only the chunk containing its base, the index with all channel
    // bits clear, writes it. Groups are disjoint, so no two chunks touch the same amplitude.
    parallel_for(state.size(), [&](std::uint64_t begin, std::uint64_t end) {
        Amplitude out[4];
        for (std::uint64_t base = begin; base < end; ++base) {
            if (base & l.mask) continue;
            if (l.d == 2) local_product<2>(a, base, l.offsets, k, out);
            else local_product<4>(a, base, l.offsets, k, out);
            // Written back only after the whole product is in `out`, since each output row reads
            // all the group's old amplitudes.
            for (std::size_t r = 0; r < l.d; ++r) a[base | l.offsets[r]] = {out[r].real() * scale, out[r].imag() * scale};
        }
    });
}

// Walks the cumulative sum until it exceeds r. With {0.9, 0, 0.1, 0} and r = 0.95, entry 0 reaches
// 0.9, entry 1 is skipped and entry 2 is picked. If rounding leaves the sum at or below r, the
// last positive entry stands, so a zero-probability one is not chosen in its place.
std::size_t pick_pauli(const std::vector<double>& probabilities, double r) {
    std::size_t pick = 0;
    double cumulative = 0.0;
    for (std::size_t k = 0; k < probabilities.size(); ++k) {
        if (probabilities[k] <= 0.0) continue;
        pick = k;
        cumulative += probabilities[k];
        if (r < cumulative) break;
    }
    return pick;
}

void apply_pauli_code(State& state, const std::vector<std::uint64_t>& qubits, std::size_t code) {
    if (qubits.size() == 1) {
        apply_pauli(state, qubits[0], code);
    } else {
        // The first qubit is the high base-4 digit, unlike the local index in layout, where it is
        // the low bit. Code 7 means X on qubits[0] and Z on qubits[1].
        apply_pauli(state, qubits[0], code / 4);
        apply_pauli(state, qubits[1], code % 4);
    }
}

namespace {

// Relaxation with T2 <= T1 is a mixture whose weights do not depend on the state: nothing, Z, or a reset
// to |0> or to |1> (the thermal state's two populations). Its cumulative weights, or nothing when T2 > T1
// leaves no such mixture. The mixture takes populations as the Kraus form does (rho11 -> p1 (1 - e1) +
// e1 rho11) and coherences by e1 (1 - 2q) = e2.
std::optional<std::array<double, 3>> relaxation_mixture(const Gate& channel) {
    const double t1 = channel.params[0], t2 = channel.params[1], time = channel.params[2], p1 = channel.params[3];
    const double e1 = std::exp(-time / t1), e2 = std::exp(-time / t2);
    if (!(e2 <= e1)) return std::nullopt;
    // When time / t1 is large enough, e1 underflows to zero; the guard avoids 0 / 0, and no
    // coherence is left to dephase.
    const double q = e1 > 0.0 ? (1.0 - e2 / e1) / 2.0 : 0.0;
    const double keep = e1 * (1.0 - q), phase = keep + e1 * q;
    // With e1 = 0.8, e2 = 0.6 and p1 = 0.25, q is 0.125 and the bounds are 0.7, 0.8 and 0.95: r =
    // 0.75 gives Z, 0.9 a reset to |0> and 0.97 a reset to |1>.
    return std::array<double, 3>{keep, phase, phase + (1.0 - e1) * (1.0 - p1)};
}

}  // namespace

void apply_channel(State& state, const Gate& channel, Engine& engine) {
    const double r = uniform01(engine);
    if (is_pauli_channel(channel.kind)) {
        apply_pauli_code(state, channel.qubits, pick_pauli(pauli_probabilities(channel), r));
        return;
    }
    // A trajectory draws which part of the mixture happens, without weighing operators over the state.
    if (channel.kind == GateKind::thermal_relaxation) {
        if (const auto mixture = relaxation_mixture(channel)) {
            const std::uint64_t q = channel.qubits[0];
            if (r < (*mixture)[0]) return;
            if (r < (*mixture)[1]) return apply_pauli_code(state, channel.qubits, 3);
            // The reset first measures the qubit with a second draw, because qubits entangled with
            // it must follow one of the two outcomes. The X below then turns |0> into |1> for the
            // excited share.
            const auto [p0, p1] = outcome_weights(state, q);
            const int o = collapse_outcome(uniform01(engine), p0, p1);
            collapse(state, q, o, o ? p1 : p0, true);
            if (r >= (*mixture)[2]) apply_pauli_code(state, channel.qubits, 1);
            return;
        }
    }
    const std::vector<KrausMatrix> ops = kraus_operators(channel);
    std::vector<double> weights(ops.size());
    double total = 0.0;
    for (std::size_t k = 0; k < ops.size(); ++k) total += weights[k] = kraus_weight(state, channel.qubits, ops[k]);
    std::size_t pick = 0;
    double cumulative = 0.0;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        if (weights[k] <= 0.0) continue;
        pick = k;
        cumulative += weights[k];
        // Scaling r by the total keeps the choice proportional even when rounding makes the
        // weights sum to slightly more or less than 1.
        if (r * total < cumulative) break;
    }
    // Dividing by the square root of the picked weight, the squared norm of K·ψ, brings the state
    // back to norm 1.
    apply_kraus(state, channel.qubits, ops[pick], 1.0 / std::sqrt(weights[pick]));
}

}  // namespace zel
