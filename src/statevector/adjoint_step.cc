#include "statevector/adjoint_step.h"

#include "statevector/vector_lanes.h"

namespace zel {
namespace {

using namespace lanes;

constexpr std::size_t kMaxDerivatives = 3;  // u and cu have three angles

// Pair r of qubit q: the index of its lower amplitude.
inline std::uint64_t pair_index(std::uint64_t r, std::uint64_t q) {
    const std::uint64_t low = (std::uint64_t{1} << q) - 1;
    return ((r & ~low) << 1) | (r & low);
}

inline void undo_pair(const Matrix2& u, Amplitude& a0, Amplitude& a1) {
    const Amplitude x0 = a0, x1 = a1;
    a0 = add(mul(u[0], x0), mul(u[1], x1));
    a1 = add(mul(u[2], x0), mul(u[3], x1));
}

// Re(conj(y0) t0 + conj(y1) t1) with t = D x, in the sandwich's order.
inline double pair_term(const Matrix2& d, Amplitude x0, Amplitude x1, Amplitude y0, Amplitude y1) {
    const Amplitude t0 = add(mul(d[0], x0), mul(d[1], x1));
    const Amplitude t1 = add(mul(d[2], x0), mul(d[3], x1));
    return (y0.real() * t0.real() + y0.imag() * t0.imag()) + (y1.real() * t1.real() + y1.imag() * t1.imag());
}

void pairs_scalar(Amplitude* ket, Amplitude* bra, std::uint64_t q, const Matrix2& undo,
                  std::span<const Matrix2> derivatives, bool undo_bra, double* totals, std::uint64_t pairs) {
    const std::uint64_t partner = std::uint64_t{1} << q;
    for (std::uint64_t r = 0; r < pairs; ++r) {
        const std::uint64_t e = pair_index(r, q);
        undo_pair(undo, ket[e], ket[e | partner]);
        for (std::size_t k = 0; k < derivatives.size(); ++k)
            totals[k] += pair_term(derivatives[k], ket[e], ket[e | partner], bra[e], bra[e | partner]);
        if (undo_bra) undo_pair(undo, bra[e], bra[e | partner]);
    }
}

struct WidestMatrix {
    WidestEntry m00, m01, m10, m11;
    ZEL_WIDEST explicit WidestMatrix(const Matrix2& m)
        : m00(m[0], m[0], m[0], m[0]), m01(m[1], m[1], m[1], m[1]), m10(m[2], m[2], m[2], m[2]),
          m11(m[3], m[3], m[3], m[3]) {}
};

// Matrices with exact zeros for entries or imaginary parts (rz, p, the phase gates; ry, h, x) skip the
// products with those zeros. That changes at most the sign of a zero inside the sweep, never a value,
// and the signs of zeros do not reach the gradient, whose entries start at +0 and only gain sums.
enum class Shape { general, real, diagonal };

Shape shape_of(const Matrix2& m) {
    if (m[1] == Amplitude{} && m[2] == Amplitude{}) return Shape::diagonal;
    for (const Amplitude& a : m)
        if (a.imag() != 0.0) return Shape::general;
    return Shape::real;
}

// x = m · a for four pairs side by side, in the kernels' order of products and sums.
template <Shape S>
[[gnu::always_inline]] ZEL_WIDEST inline void times_pairs(const WidestMatrix& m, Octet a0, Octet a1, Octet& x0,
                                                           Octet& x1) {
    if constexpr (S == Shape::diagonal) {
        x0 = times_widest(m.m00, a0, swapped_widest(a0));
        x1 = times_widest(m.m11, a1, swapped_widest(a1));
    } else if constexpr (S == Shape::real) {
        x0 = m.m00.re * a0 + m.m01.re * a1;
        x1 = m.m10.re * a0 + m.m11.re * a1;
    } else {
        const Octet s0 = swapped_widest(a0), s1 = swapped_widest(a1);
        x0 = times_widest(m.m00, a0, s0) + times_widest(m.m01, a1, s1);
        x1 = times_widest(m.m10, a0, s0) + times_widest(m.m11, a1, s1);
    }
}

template <Shape U, Shape D>
struct WidestStep {
    WidestMatrix u;
    std::array<WidestMatrix, kMaxDerivatives> d;
    std::size_t count;
    bool undo_bra;

    ZEL_WIDEST WidestStep(const Matrix2& undo, std::span<const Matrix2> derivatives, bool undo_bra)
        : u(undo), d{u, u, u}, count(derivatives.size()), undo_bra(undo_bra) {
        for (std::size_t k = 0; k < count; ++k) d[k] = WidestMatrix(derivatives[k]);
    }

    // Four pairs side by side: lane pair j of a0 and a1 (kets) and of y0 and y1 (bras) holds pair j.
    // The pair terms are computed lane for lane as pair_term does, and added to the totals one pair at
    // a time, in order.
    [[gnu::always_inline]] ZEL_WIDEST inline void operator()(Octet& a0, Octet& a1, Octet& y0, Octet& y1,
                                                             double* totals) const {
        times_pairs<U>(u, a0, a1, a0, a1);
        for (std::size_t k = 0; k < count; ++k) {
            Octet t0, t1;
            times_pairs<D>(d[k], a0, a1, t0, t1);
            const Octet p0 = y0 * t0, p1 = y1 * t1;
            const Octet h = (p0 + swapped_widest(p0)) + (p1 + swapped_widest(p1));
            totals[k] += h[0];
            totals[k] += h[2];
            totals[k] += h[4];
            totals[k] += h[6];
        }
        if (undo_bra) times_pairs<U>(u, y0, y1, y0, y1);
    }
};

// Along runs of at least four pairs (q >= 2): four consecutive pairs are four consecutive amplitudes.
template <Shape U, Shape D>
ZEL_WIDEST void runs_widest(Amplitude* ket, Amplitude* bra, std::uint64_t q, const Matrix2& undo,
                            std::span<const Matrix2> derivatives, bool undo_bra, double* totals, std::uint64_t stop) {
    const WidestStep<U, D> step(undo, derivatives, undo_bra);
    const std::uint64_t mask = std::uint64_t{1} << q;
    for (std::uint64_t r = 0; r < stop; r += mask) {
        const std::uint64_t e = pair_index(r, q);
        for (std::uint64_t j = 0; j < mask; j += 4) {
            Amplitude* k0 = ket + e + j;
            Amplitude* b0 = bra + e + j;
            Octet a0 = load_widest(k0), a1 = load_widest(k0 + mask);
            Octet y0 = load_widest(b0), y1 = load_widest(b0 + mask);
            step(a0, a1, y0, y1, totals);
            store_widest(k0, a0);
            store_widest(k0 + mask, a1);
            store_widest(b0, y0);
            store_widest(b0 + mask, y1);
        }
    }
}

// Qubits 0 and 1, whose pairs interleave within a vector: four pairs come from eight consecutive
// amplitudes, sorted into lower and upper halves by shuffles and put back the same way.
template <Shape U, Shape D>
ZEL_WIDEST void low_widest(Amplitude* ket, Amplitude* bra, std::uint64_t q, const Matrix2& undo,
                           std::span<const Matrix2> derivatives, bool undo_bra, double* totals, std::uint64_t stop) {
    const WidestStep<U, D> step(undo, derivatives, undo_bra);
    // q = 0: amplitudes (x0 x1) of pairs 0..3 alternate; q = 1: (x0 x0 x1 x1) twice.
    const OctetIndex lower = q == 0 ? OctetIndex{0, 1, 4, 5, 8, 9, 12, 13} : OctetIndex{0, 1, 2, 3, 8, 9, 10, 11};
    const OctetIndex upper = q == 0 ? OctetIndex{2, 3, 6, 7, 10, 11, 14, 15} : OctetIndex{4, 5, 6, 7, 12, 13, 14, 15};
    const OctetIndex first = q == 0 ? OctetIndex{0, 1, 8, 9, 2, 3, 10, 11} : OctetIndex{0, 1, 2, 3, 8, 9, 10, 11};
    const OctetIndex second = q == 0 ? OctetIndex{4, 5, 12, 13, 6, 7, 14, 15} : OctetIndex{4, 5, 6, 7, 12, 13, 14, 15};
    for (std::uint64_t r = 0; r < stop; r += 4) {
        Amplitude* k = ket + 2 * r;
        Amplitude* b = bra + 2 * r;
        const Octet ka = load_widest(k), kb = load_widest(k + 4), ba = load_widest(b), bb = load_widest(b + 4);
        Octet a0 = __builtin_shuffle(ka, kb, lower), a1 = __builtin_shuffle(ka, kb, upper);
        Octet y0 = __builtin_shuffle(ba, bb, lower), y1 = __builtin_shuffle(ba, bb, upper);
        step(a0, a1, y0, y1, totals);
        store_widest(k, __builtin_shuffle(a0, a1, first));
        store_widest(k + 4, __builtin_shuffle(a0, a1, second));
        store_widest(b, __builtin_shuffle(y0, y1, first));
        store_widest(b + 4, __builtin_shuffle(y0, y1, second));
    }
}

template <Shape U, Shape D>
void widest(Amplitude* ket, Amplitude* bra, std::uint64_t q, const Matrix2& undo, std::span<const Matrix2> derivatives,
            bool undo_bra, double* totals, std::uint64_t pairs) {
    if (q >= 2)
        runs_widest<U, D>(ket, bra, q, undo, derivatives, undo_bra, totals, pairs);
    else
        low_widest<U, D>(ket, bra, q, undo, derivatives, undo_bra, totals, pairs);
}

template <Shape U>
void widest_for(Shape d, Amplitude* ket, Amplitude* bra, std::uint64_t q, const Matrix2& undo,
                std::span<const Matrix2> derivatives, bool undo_bra, double* totals, std::uint64_t pairs) {
    switch (d) {
        case Shape::diagonal: return widest<U, Shape::diagonal>(ket, bra, q, undo, derivatives, undo_bra, totals, pairs);
        case Shape::real: return widest<U, Shape::real>(ket, bra, q, undo, derivatives, undo_bra, totals, pairs);
        default: return widest<U, Shape::general>(ket, bra, q, undo, derivatives, undo_bra, totals, pairs);
    }
}

}  // namespace

void undo_and_differentiate(Amplitude* ket, Amplitude* bra, std::uint64_t size, std::uint64_t q, const Matrix2& undo,
                            std::span<const Matrix2> derivatives, bool undo_bra, std::span<double> totals) {
    std::array<double, kMaxDerivatives> sums{0.0, 0.0, 0.0};
    const std::size_t count = std::min(derivatives.size(), kMaxDerivatives);
    const std::span<const Matrix2> used = derivatives.first(count);
    const std::uint64_t pairs = size >> 1;
    if (current_vector_bits() == 512 && pairs >= 4) {
        // One shape for all the derivatives of the gate (u's three are general).
        Shape d = used.empty() ? Shape::general : shape_of(used[0]);
        for (const Matrix2& m : used)
            if (shape_of(m) != d) d = Shape::general;
        switch (shape_of(undo)) {
            case Shape::diagonal: widest_for<Shape::diagonal>(d, ket, bra, q, undo, used, undo_bra, sums.data(), pairs); break;
            case Shape::real: widest_for<Shape::real>(d, ket, bra, q, undo, used, undo_bra, sums.data(), pairs); break;
            default: widest_for<Shape::general>(d, ket, bra, q, undo, used, undo_bra, sums.data(), pairs); break;
        }
    } else {
        pairs_scalar(ket, bra, q, undo, used, undo_bra, sums.data(), pairs);
    }
    for (std::size_t k = 0; k < count; ++k) totals[k] = sums[k];
}

}  // namespace zel
