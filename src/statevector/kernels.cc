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

// One complex number per 128-bit vector: (re, im). Baseline x86-64 has SSE2, so this needs no
// special build flags.
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairIndex __attribute__((vector_size(16)));

inline Pair load(const Amplitude* p) {
    Pair v;
    __builtin_memcpy(&v, static_cast<const void*>(p), sizeof v);
    return v;
}
inline void store(Amplitude* p, Pair v) { __builtin_memcpy(static_cast<void*>(p), &v, sizeof v); }

// A matrix entry prepared for products: (re, re) and (-im, im). Then
//   lane 0: re*a.re + (-im)*a.im  ==  re*a.re - im*a.im
//   lane 1: re*a.im +   im *a.re
// which is bit for bit the textbook product (negation and x + (-y) = x - y are exact).
struct Entry {
    Pair re;
    Pair im;
    Entry() = default;
    explicit Entry(Amplitude u) : re{u.real(), u.real()}, im{-u.imag(), u.imag()} {}
};
inline Pair swapped(Pair a) { return __builtin_shuffle(a, PairIndex{1, 0}); }
inline Pair times(const Entry& u, Pair a, Pair a_swapped) { return u.re * a + u.im * a_swapped; }
inline Pair times(const Entry& u, Pair a) { return times(u, a, swapped(a)); }

// Two complex numbers per 256-bit vector, for CPUs with AVX2 (picked at run time, so the default
// build still runs everywhere). The lanes do exactly the arithmetic of the 128-bit path.
typedef double Quad __attribute__((vector_size(32)));
typedef long long QuadIndex __attribute__((vector_size(32)));

struct WideEntry {
    Quad re;
    Quad im;
    WideEntry() = default;
    // lane pair 0 holds entry a, lane pair 1 entry b
    WideEntry(Amplitude a, Amplitude b)
        : re{a.real(), a.real(), b.real(), b.real()}, im{-a.imag(), a.imag(), -b.imag(), b.imag()} {}
};

bool wide_vectors_enabled = __builtin_cpu_supports("avx2");

#define ZEL_WIDE __attribute__((target("avx2")))

ZEL_WIDE inline Quad load_wide(const Amplitude* p) {
    Quad v;
    __builtin_memcpy(&v, static_cast<const void*>(p), sizeof v);
    return v;
}
ZEL_WIDE inline void store_wide(Amplitude* p, Quad v) { __builtin_memcpy(static_cast<void*>(p), &v, sizeof v); }
ZEL_WIDE inline Quad swapped_wide(Quad a) { return __builtin_shuffle(a, QuadIndex{1, 0, 3, 2}); }
ZEL_WIDE inline Quad times_wide(const WideEntry& u, Quad a, Quad a_swapped) { return u.re * a + u.im * a_swapped; }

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
        auto body = [&](std::uint64_t begin, std::uint64_t end) { for_each_in(begin >> C, end >> C, f); };
        parallel_for(size, body);
    }

    // Walks roots first..stop-1. Below the lowest fixed bit the roots are consecutive indices, so
    // long runs are plain streaming loops. When runs are short, step from one root to the next
    // instead: setting the fixed bits makes the carry of +1 run through them, and clearing them
    // again gives the next index with zeros there.
    template <class F>
    void for_each_in(std::uint64_t first, std::uint64_t stop, const F& f) const {
        const std::uint64_t span = std::uint64_t{1} << positions[0];
        if (span >= 8) {
            for (std::uint64_t r = first; r < stop;) {
                const std::uint64_t length = std::min(span - (r & (span - 1)), stop - r);
                const std::uint64_t base = expand(r);
                for (std::uint64_t k = 0; k < length; ++k) f(base + k);
                r += length;
            }
            return;
        }
        if (first >= stop) return;
        std::uint64_t fixed = 0;
        for (std::uint64_t p : positions) fixed |= std::uint64_t{1} << p;
        std::uint64_t i = expand(first);
        for (std::uint64_t count = stop - first; count > 0; --count) {
            f(i);
            i = ((i | fixed) + 1) & ~fixed;
        }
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


// Pairs (2r, 2r+1) for r in [first, stop), two amplitudes per vector: with Q = (a0, a1) and
// S = (a1, a0), (u00 a0 + u01 a1, u11 a1 + u10 a0) is the update (addition commutes exactly).
ZEL_WIDE void single_adjacent_wide(Amplitude* amp, const Unitary2& m, std::uint64_t first, std::uint64_t stop) {
    const WideEntry diagonal(m.u00, m.u11);
    const WideEntry off_diagonal(m.u01, m.u10);
    for (std::uint64_t r = first; r < stop; ++r) {
        const Quad q = load_wide(amp + 2 * r);
        const Quad s = __builtin_shuffle(q, QuadIndex{2, 3, 0, 1});
        store_wide(amp + 2 * r, times_wide(diagonal, q, swapped_wide(q)) + times_wide(off_diagonal, s, swapped_wide(s)));
    }
}

// Roots i, i+1 of one run at a time, with partners i + mask, i + mask + 1.
ZEL_WIDE void single_runs_wide(Amplitude* amp, const Unitary2& m, std::uint64_t q, std::uint64_t first,
                               std::uint64_t stop) {
    const WideEntry u00(m.u00, m.u00), u01(m.u01, m.u01), u10(m.u10, m.u10), u11(m.u11, m.u11);
    const std::uint64_t mask = std::uint64_t{1} << q;
    for (std::uint64_t r = first; r < stop;) {
        const std::uint64_t length = std::min(mask - (r & (mask - 1)), stop - r);
        Amplitude* p0 = amp + (((r >> q) << (q + 1)) | (r & (mask - 1)));
        Amplitude* p1 = p0 + mask;
        std::uint64_t k = 0;
        for (; k + 1 < length; k += 2) {
            const Quad a0 = load_wide(p0 + k);
            const Quad a1 = load_wide(p1 + k);
            const Quad s0 = swapped_wide(a0);
            const Quad s1 = swapped_wide(a1);
            store_wide(p0 + k, times_wide(u00, a0, s0) + times_wide(u01, a1, s1));
            store_wide(p1 + k, times_wide(u10, a0, s0) + times_wide(u11, a1, s1));
        }
        if (k < length) {
            const Entry n00(m.u00), n01(m.u01), n10(m.u10), n11(m.u11);
            const Pair a0 = load(p0 + k);
            const Pair a1 = load(p1 + k);
            store(p0 + k, times(n00, a0) + times(n01, a1));
            store(p1 + k, times(n10, a0) + times(n11, a1));
        }
        r += length;
    }
}

// Applies m to the pair (amp[i], amp[i + stride]) for every root i the callback walks.
struct PairUpdate {
    Entry u00, u01, u10, u11;
    explicit PairUpdate(const Unitary2& m) : u00(m.u00), u01(m.u01), u10(m.u10), u11(m.u11) {}
    void operator()(Amplitude* p0, Amplitude* p1) const {
        const Pair a0 = load(p0);
        const Pair a1 = load(p1);
        store(p0, times(u00, a0) + times(u01, a1));
        store(p1, times(u10, a0) + times(u11, a1));
    }
};

void single(State& state, std::uint64_t q, const Unitary2& m) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t mask = std::uint64_t{1} << q;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        const Unitary2 local = m;  // a copy the stores to the state cannot alias
        if (wide_vectors_enabled) {
            if (q == 0)
                single_adjacent_wide(amp, local, begin >> 1, end >> 1);
            else
                single_runs_wide(amp, local, q, begin >> 1, end >> 1);
            return;
        }
        const PairUpdate update(local);
        if (q == 0) {
            for (std::uint64_t r = begin >> 1; r < (end >> 1); ++r) update(amp + 2 * r, amp + 2 * r + 1);
        } else {
            RootMap<1>({q}).for_each_in(begin >> 1, end >> 1, [&](std::uint64_t i) { update(amp + i, amp + i + mask); });
        }
    };
    parallel_for(state.size(), body);
}

void controlled_single(State& state, std::uint64_t control, std::uint64_t target, const Unitary2& m) {
    Amplitude* amp = state.amplitudes.data();
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        const PairUpdate update(m);
        RootMap<2>({control, target}).for_each_in(begin >> 2, end >> 2, [&](std::uint64_t base) {
            Amplitude* p0 = amp + (base | cmask);
            update(p0, p0 + tmask);
        });
    };
    parallel_for(state.size(), body);
}

}  // namespace

void set_wide_vectors(bool enabled) { wide_vectors_enabled = enabled && __builtin_cpu_supports("avx2"); }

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

namespace {

// The fused-group kernel for a fixed k: the matrix is copied into locals so the unrolled inner
// products run from registers and the stack, never re-read through the state's memory.
template <std::size_t K>
struct FixedMatrix {
    static constexpr std::size_t dim = std::size_t{1} << K;
    std::array<Entry, dim * dim> m;
    std::array<std::uint64_t, dim> off;

    void apply(Amplitude* base) const {
        Pair in[dim];
        Pair in_swapped[dim];
        for (std::size_t c = 0; c < dim; ++c) {
            in[c] = load(base + off[c]);
            in_swapped[c] = swapped(in[c]);
        }
        for (std::size_t r = 0; r < dim; ++r) {
            Pair sum = {0.0, 0.0};
            for (std::size_t c = 0; c < dim; ++c) sum = sum + times(m[r * dim + c], in[c], in_swapped[c]);
            store(base + off[r], sum);
        }
    }
};

// Roots r and r+1 (r even) are neighbouring indices when qubit 0 is not in the group, so one
// 256-bit vector carries the same local amplitude of both.
template <std::size_t K>
ZEL_WIDE void matrix_pairs_wide(Amplitude* amp, const FixedMatrix<K>& narrow, const Amplitude* matrix,
                                const RootMap<K>& roots, std::uint64_t first, std::uint64_t stop) {
    constexpr std::size_t dim = FixedMatrix<K>::dim;
    std::array<WideEntry, dim * dim> m;
    for (std::size_t l = 0; l < dim * dim; ++l) m[l] = WideEntry(matrix[l], matrix[l]);
    std::uint64_t r = first;
    if (r < stop && (r & 1)) narrow.apply(amp + roots.expand(r++));
    for (; r + 1 < stop; r += 2) {
        Amplitude* base = amp + roots.expand(r);
        Quad in[dim];
        Quad in_swapped[dim];
        for (std::size_t c = 0; c < dim; ++c) {
            in[c] = load_wide(base + narrow.off[c]);
            in_swapped[c] = swapped_wide(in[c]);
        }
        for (std::size_t row = 0; row < dim; ++row) {
            Quad sum = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t c = 0; c < dim; ++c) sum = sum + times_wide(m[row * dim + c], in[c], in_swapped[c]);
            store_wide(base + narrow.off[row], sum);
        }
    }
    if (r < stop) narrow.apply(amp + roots.expand(r));
}

template <std::size_t K>
void apply_matrix_fixed(State& state, const std::uint64_t* offsets, const std::uint64_t* sorted, const Amplitude* matrix) {
    constexpr std::size_t dim = FixedMatrix<K>::dim;
    Amplitude* amp = state.amplitudes.data();
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        // Copied into locals so the unrolled products never re-read the entries through memory the
        // stores might alias.
        FixedMatrix<K> fixed;
        for (std::size_t l = 0; l < dim * dim; ++l) fixed.m[l] = Entry(matrix[l]);
        for (std::size_t l = 0; l < dim; ++l) fixed.off[l] = offsets[l];
        std::array<std::uint64_t, K> positions;
        for (std::size_t j = 0; j < K; ++j) positions[j] = sorted[j];
        const RootMap<K> roots(positions);
        if (wide_vectors_enabled && sorted[0] > 0) {
            matrix_pairs_wide<K>(amp, fixed, matrix, roots, begin, end);
            return;
        }
        roots.for_each_in(begin, end, [&](std::uint64_t e) { fixed.apply(amp + e); });
    };
    parallel_for(state.size() >> K, body);
}

}  // namespace

void apply_matrix(State& state, std::span<const std::uint64_t> qubits, std::span<const Amplitude> matrix) {
    const std::size_t k = qubits.size();
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> offsets(dim, 0);
    for (std::uint64_t l = 0; l < dim; ++l)
        for (std::size_t j = 0; j < k; ++j)
            if ((l >> j) & 1) offsets[l] |= std::uint64_t{1} << qubits[j];
    switch (k) {
        case 1: return apply_matrix_fixed<1>(state, offsets.data(), sorted.data(), matrix.data());
        case 2: return apply_matrix_fixed<2>(state, offsets.data(), sorted.data(), matrix.data());
        case 3: return apply_matrix_fixed<3>(state, offsets.data(), sorted.data(), matrix.data());
        default: break;
    }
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
            {
            static const std::array<Unitary2, 8> entries = fixed_single_entries();
            single(state, qubits[0], entries[static_cast<std::size_t>(gate.kind)]);
        }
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
