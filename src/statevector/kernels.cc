#include "statevector/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "statevector/executor.h"

namespace zel {
namespace {

// Complex arithmetic is spelled out: (a+bi)(c+di) = (ac-bd) + (ad+bc)i with no NaN/inf recovery,
// so results are the same bit for bit on every build.
inline Amplitude mul(Amplitude a, Amplitude b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline Amplitude add(Amplitude a, Amplitude b) { return {a.real() + b.real(), a.imag() + b.imag()}; }

struct Unitary2 {
    Amplitude u00, u01, u10, u11;
};

inline void apply_2x2(const Unitary2& m, Amplitude* amp, std::uint64_t i, std::uint64_t j) {
    const Amplitude a0 = amp[i];
    const Amplitude a1 = amp[j];
    amp[i] = add(mul(m.u00, a0), mul(m.u01, a1));
    amp[j] = add(mul(m.u10, a0), mul(m.u11, a1));
}

// Roots are the indices whose `fixed` bits are all zero, counted in order: root r is r with a zero
// bit inserted at each of the (ascending) fixed positions. A chunk [begin, end) of the full index
// range owns roots [begin >> c, end >> c), where c is the number of fixed bits. Consecutive chunks
// therefore own consecutive root ranges, and every thread gets an equal share of the work whichever
// qubits the gate acts on.
template <std::size_t C>
struct RootMap {
    std::array<std::uint64_t, C> positions{};  // ascending

    explicit RootMap(std::array<std::uint64_t, C> qubits) : positions(qubits) {
        std::sort(positions.begin(), positions.end());
    }
    std::uint64_t expand(std::uint64_t r) const {
        for (std::uint64_t p : positions) r = ((r >> p) << (p + 1)) | (r & ((std::uint64_t{1} << p) - 1));
        return r;
    }
    template <class F>
    void for_each(std::uint64_t size, const F& f) const {
        auto body = [&](std::uint64_t begin, std::uint64_t end) {
            const std::uint64_t stop = end >> C;
            for (std::uint64_t r = begin >> C; r < stop; ++r) f(expand(r));
        };
        parallel_for(size, body);
    }
};

// polar(r, a) = (r cos a, r sin a), but exactly zero for a zero magnitude even if a is not finite.
Amplitude polar(double r, double angle) {
    if (r == 0.0) return {0.0, 0.0};
    return {r * std::cos(angle), r * std::sin(angle)};
}

Unitary2 u_entries(double theta, double phi, double lam) {
    const double c = std::cos(theta * 0.5);
    const double sn = std::sin(theta * 0.5);
    const Amplitude p01 = polar(sn, lam);
    return {{c, 0.0}, {-p01.real(), -p01.imag()}, polar(sn, phi), polar(c, phi + lam)};
}

Unitary2 rotation_entries(GateKind kind, double theta) {
    const double c = std::cos(theta * 0.5);
    const double sn = std::sin(theta * 0.5);
    switch (kind) {
        case GateKind::rx:
        case GateKind::crx:
            return {{c, 0.0}, {0.0, -sn}, {0.0, -sn}, {c, 0.0}};
        case GateKind::ry:
        case GateKind::cry:
            return {{c, 0.0}, {-sn, 0.0}, {sn, 0.0}, {c, 0.0}};
        default:  // rz, crz
            return {{c, -sn}, {0.0, 0.0}, {0.0, 0.0}, {c, sn}};
    }
}

// The fixed matrices of the parameterless single-qubit kinds, indexed by GateKind value h..tdg.
std::array<Unitary2, 8> fixed_single_entries() {
    const double s = inverse_sqrt2();
    return {{
        {{s, 0.0}, {s, 0.0}, {s, 0.0}, {-s, 0.0}},        // h
        {{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}},  // x
        {{0.0, 0.0}, {0.0, -1.0}, {0.0, 1.0}, {0.0, 0.0}}, // y
        {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-1.0, 0.0}}, // z
        {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 1.0}},  // s
        {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, -1.0}}, // sdg
        {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {s, s}},      // t
        {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {s, -s}},     // tdg
    }};
}

void single(State& state, std::uint64_t q, const Unitary2& m) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t mask = std::uint64_t{1} << q;
    RootMap<1>({q}).for_each(state.size(), [&](std::uint64_t i) { apply_2x2(m, amp, i, i | mask); });
}

void controlled_single(State& state, std::uint64_t control, std::uint64_t target, const Unitary2& m) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    RootMap<2>({control, target}).for_each(state.size(), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        apply_2x2(m, amp, i, i | tmask);
    });
}

}  // namespace

double inverse_sqrt2() {
    volatile double two = 2.0;  // keep the division at run time, as specified for the constant
    return 1.0 / std::sqrt(two);
}

void apply_single(State& state, std::uint64_t q, Amplitude u00, Amplitude u01, Amplitude u10, Amplitude u11) {
    single(state, q, {u00, u01, u10, u11});
}

void apply_controlled_single(State& state, std::uint64_t control, std::uint64_t target, Amplitude u00,
                             Amplitude u01, Amplitude u10, Amplitude u11) {
    controlled_single(state, control, target, {u00, u01, u10, u11});
}

void apply_cx(State& state, std::uint64_t control, std::uint64_t target) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    RootMap<2>({control, target}).for_each(state.size(), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        std::swap(amp[i], amp[i | tmask]);
    });
}

void apply_cy(State& state, std::uint64_t control, std::uint64_t target) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    const Amplitude minus_i{0.0, -1.0};
    const Amplitude plus_i{0.0, 1.0};
    RootMap<2>({control, target}).for_each(state.size(), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        const std::uint64_t j = i | tmask;
        const Amplitude a0 = amp[i];
        const Amplitude a1 = amp[j];
        amp[i] = mul(minus_i, a1);
        amp[j] = mul(plus_i, a0);
    });
}

void apply_ch(State& state, std::uint64_t control, std::uint64_t target) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    const double s = inverse_sqrt2();
    RootMap<2>({control, target}).for_each(state.size(), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        const std::uint64_t j = i | tmask;
        const Amplitude a0 = amp[i];
        const Amplitude a1 = amp[j];
        amp[i] = {s * (a0.real() + a1.real()), s * (a0.imag() + a1.imag())};
        amp[j] = {s * (a0.real() - a1.real()), s * (a0.imag() - a1.imag())};
    });
}

void apply_cphase(State& state, std::uint64_t a, std::uint64_t b, Amplitude phase) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t both = (std::uint64_t{1} << a) | (std::uint64_t{1} << b);
    RootMap<2>({a, b}).for_each(state.size(), [&](std::uint64_t base) {
        const std::uint64_t i = base | both;
        amp[i] = mul(amp[i], phase);
    });
}

void apply_swap(State& state, std::uint64_t a, std::uint64_t b) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t amask = std::uint64_t{1} << a;
    const std::uint64_t bmask = std::uint64_t{1} << b;
    RootMap<2>({a, b}).for_each(state.size(), [&](std::uint64_t base) {
        std::swap(amp[base | amask], amp[base | bmask]);
    });
}

void apply_ccx(State& state, std::uint64_t control1, std::uint64_t control2, std::uint64_t target) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t controls = (std::uint64_t{1} << control1) | (std::uint64_t{1} << control2);
    const std::uint64_t tmask = std::uint64_t{1} << target;
    RootMap<3>({control1, control2, target}).for_each(state.size(), [&](std::uint64_t base) {
        const std::uint64_t i = base | controls;
        std::swap(amp[i], amp[i | tmask]);
    });
}

void apply_cswap(State& state, std::uint64_t control, std::uint64_t a, std::uint64_t b) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t amask = std::uint64_t{1} << a;
    const std::uint64_t bmask = std::uint64_t{1} << b;
    RootMap<3>({control, a, b}).for_each(state.size(), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        std::swap(amp[i | amask], amp[i | bmask]);
    });
}

void apply_matrix(State& state, std::span<const std::uint64_t> qubits, std::span<const Amplitude> matrix) {
    const std::size_t k = qubits.size();
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> offsets(dim, 0);
    for (std::uint64_t l = 0; l < dim; ++l)
        for (std::size_t j = 0; j < k; ++j)
            if ((l >> j) & 1) offsets[l] |= std::uint64_t{1} << qubits[j];
    Amplitude* amp = state.amplitudes.data();
    const Amplitude* m = matrix.data();
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<Amplitude> in(dim);
        std::vector<Amplitude> out(dim);
        for (std::uint64_t b = begin; b < end; ++b) {
            std::uint64_t e = b;
            for (std::uint64_t p : sorted) e = ((e >> p) << (p + 1)) | (e & ((std::uint64_t{1} << p) - 1));
            for (std::uint64_t l = 0; l < dim; ++l) in[l] = amp[e | offsets[l]];
            for (std::uint64_t r = 0; r < dim; ++r) {
                Amplitude sum{0.0, 0.0};
                const Amplitude* row = m + r * dim;
                for (std::uint64_t c = 0; c < dim; ++c) sum = add(sum, mul(row[c], in[c]));
                out[r] = sum;
            }
            for (std::uint64_t r = 0; r < dim; ++r) amp[e | offsets[r]] = out[r];
        }
    };
    parallel_for(state.size() / dim, body);
}

void apply_u(State& state, std::uint64_t q, double theta, double phi, double lam) {
    single(state, q, u_entries(theta, phi, lam));
}

void apply_cu(State& state, std::uint64_t control, std::uint64_t target, double theta, double phi, double lam) {
    controlled_single(state, control, target, u_entries(theta, phi, lam));
}

void apply_gate(State& state, const Gate& gate, std::span<const std::uint64_t> qubits) {
    const auto& p = gate.params;
    switch (gate.kind) {
        case GateKind::h:
        case GateKind::x:
        case GateKind::y:
        case GateKind::z:
        case GateKind::s:
        case GateKind::sdg:
        case GateKind::t:
        case GateKind::tdg:
            single(state, qubits[0], fixed_single_entries()[static_cast<std::size_t>(gate.kind)]);
            return;
        case GateKind::rx:
        case GateKind::ry:
        case GateKind::rz:
            single(state, qubits[0], rotation_entries(gate.kind, p[0]));
            return;
        case GateKind::u:
            apply_u(state, qubits[0], p[0], p[1], p[2]);
            return;
        case GateKind::ch:
            apply_ch(state, qubits[0], qubits[1]);
            return;
        case GateKind::cx:
            apply_cx(state, qubits[0], qubits[1]);
            return;
        case GateKind::cy:
            apply_cy(state, qubits[0], qubits[1]);
            return;
        case GateKind::cz:
            apply_cphase(state, qubits[0], qubits[1], {-1.0, 0.0});
            return;
        case GateKind::crx:
        case GateKind::cry:
        case GateKind::crz:
            controlled_single(state, qubits[0], qubits[1], rotation_entries(gate.kind, p[0]));
            return;
        case GateKind::cu:
            apply_cu(state, qubits[0], qubits[1], p[0], p[1], p[2]);
            return;
        case GateKind::cp:
            apply_cphase(state, qubits[0], qubits[1], {std::cos(p[0]), std::sin(p[0])});
            return;
        case GateKind::swap:
            apply_swap(state, qubits[0], qubits[1]);
            return;
        case GateKind::ccx:
            apply_ccx(state, qubits[0], qubits[1], qubits[2]);
            return;
        case GateKind::cswap:
            apply_cswap(state, qubits[0], qubits[1], qubits[2]);
            return;
        default:
            return;  // measure, barrier, composite and probe are handled by the run loop
    }
}

}  // namespace zel
