/*
 * Applies gates in place to an array of amplitudes. The public functions turn a State into a span,
 * or take a span as given, and pass it to an internal kernel; gate_span picks that kernel from the
 * gate's kind. A kernel walks root indices, where the gate's qubit bits are zero, and reaches the
 * other amplitudes of each set by adding those bits. Different roots own disjoint amplitudes, so
 * split can hand chunks of them to threads without locks. The kernels share vector_bits, which
 * selects the 128, 256 or 512-bit path where a kernel has more than one.
 */
#include "statevector/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "statevector/executor.h"
#include "statevector/index_roots.h"
#include "statevector/multi_controlled.h"
#include "statevector/vector_lanes.h"

namespace zel {
namespace {

using namespace lanes;

// A 2x2 matrix by row and column: the new a0 is u00 a0 + u01 a1, and the new a1 is u10 a0 + u11
// a1.
struct Unitary2 {
    Amplitude u00, u01, u10, u11;
};

// The widest vectors the kernels use: 128, 256 or 512 bits.
unsigned widest_supported() {
    if (__builtin_cpu_supports("avx512f")) return 512;
    if (__builtin_cpu_supports("avx2")) return 256;
    return 128;
}
// Starts at the CPU's limit and is changed only through set_vector_bits, which keeps it within
// that limit. The wide kernels rely on this, as they make no check of their own.
unsigned vector_bits = widest_supported();

// Splits [0, n) across the threads when the span is a whole state, or runs it here when the span
// is one block that this thread owns. Each index stands for s.size / n amplitudes, and each thread
// gets at least kAmplitudesPerThread of them.
template <class Body>
void split(const AmplitudeSpan& s, std::uint64_t n, const Body& body) {
    // The grain is counted in indices, not amplitudes: with s.size = 2^20 and n = 2^17 an index
    // stands for 8 amplitudes, so the grain is kAmplitudesPerThread / 8. The test on n keeps
    // s.size / n from dividing by zero.
    if (s.threaded)
        parallel_for(n, body, n == 0 ? 1 : kAmplitudesPerThread / std::max<std::uint64_t>(s.size / n, 1));
    else if (n != 0)
        body(0, n);
}

template <std::size_t C, class F>
void for_each_root(const AmplitudeSpan& s, const RootMap<C>& roots, const F& f) {
    // Chunk bounds count amplitudes and the shift turns them into roots. With C = 2, the chunk [4,
    // 12) owns roots 1 and 2. Neighbouring chunks shift their common bound alike, so no root is
    // lost or done twice.
    auto body = [&](std::uint64_t begin, std::uint64_t end) { roots.for_each_in(begin >> C, end >> C, f); };
    split(s, s.size, body);
}

Unitary2 unitary2(const std::array<Amplitude, 4>& m) { return {m[0], m[1], m[2], m[3]}; }

// Pairs (2r, 2r+1) for r in [first, stop), two amplitudes per vector: with D = (a0, a0) and
// E = (a1, a1), u00 a0 + u01 a1 and u10 a0 + u11 a1 come out side by side, summed in the same
// order as the 128-bit path, so even the payload of a NaN is the same.
ZEL_WIDE void single_adjacent_wide(Amplitude* amp, const Unitary2& m, std::uint64_t first, std::uint64_t stop) {
    // Each constant holds a matrix column, not a row: the low half feeds amplitude 2r and the high
    // half 2r + 1.
    const WideEntry column0(m.u00, m.u10);
    const WideEntry column1(m.u01, m.u11);
    for (std::uint64_t r = first; r < stop; ++r) {
        const Quad q = load_wide(amp + 2 * r);
        const Quad d = __builtin_shuffle(q, QuadIndex{0, 1, 0, 1});
        const Quad e = __builtin_shuffle(q, QuadIndex{2, 3, 2, 3});
        store_wide(amp + 2 * r, times_wide(column0, d, swapped_wide(d)) + times_wide(column1, e, swapped_wide(e)));
    }
}

// As single_adjacent_wide, two pairs per vector: lanes of pair r then pair r + 1.
ZEL_WIDEST void single_adjacent_widest(Amplitude* amp, const Unitary2& m, std::uint64_t first, std::uint64_t stop) {
    const WidestEntry column0(m.u00, m.u10, m.u00, m.u10);
    const WidestEntry column1(m.u01, m.u11, m.u01, m.u11);
    std::uint64_t r = first;
    for (; r + 1 < stop; r += 2) {
        const Octet q = load_widest(amp + 2 * r);
        const Octet d = __builtin_shuffle(q, OctetIndex{0, 1, 0, 1, 4, 5, 4, 5});
        const Octet e = __builtin_shuffle(q, OctetIndex{2, 3, 2, 3, 6, 7, 6, 7});
        store_widest(amp + 2 * r,
                     times_widest(column0, d, swapped_widest(d)) + times_widest(column1, e, swapped_widest(e)));
    }
    // An odd count leaves one pair, which fills only a 256-bit vector.
    if (r < stop) single_adjacent_wide(amp, m, r, stop);
}

// Roots i, i+1 of one run at a time, with partners i + mask, i + mask + 1.
ZEL_WIDE void single_runs_wide(Amplitude* amp, const Unitary2& m, std::uint64_t q, std::uint64_t first,
                               std::uint64_t stop) {
    // Each entry fills both halves of its vector, because the two amplitudes handled together
    // belong to different roots and need the same factor.
    const WideEntry u00(m.u00, m.u00), u01(m.u01, m.u01), u10(m.u10, m.u10), u11(m.u11, m.u11);
    const std::uint64_t mask = std::uint64_t{1} << q;
    for (std::uint64_t r = first; r < stop;) {
        // A run ends where the root's low q bits wrap, since the next root then jumps over the
        // partner block. For q = 2, first = 3 and stop = 9, the runs start at roots 3, 4 and 8
        // with lengths 1, 4 and 1, and p0 points at indices 3, 8 and 16.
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
        // One root is left when a run has odd length, as when a chunk begins or ends inside it. A
        // full vector here would read past the run.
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

// As single_runs_wide, four roots per vector, along runs of at least four roots (q >= 2).
ZEL_WIDEST void single_runs_widest(Amplitude* amp, const Unitary2& m, std::uint64_t q, std::uint64_t first,
                                   std::uint64_t stop) {
    const WidestEntry u00(m.u00, m.u00, m.u00, m.u00), u01(m.u01, m.u01, m.u01, m.u01),
        u10(m.u10, m.u10, m.u10, m.u10), u11(m.u11, m.u11, m.u11, m.u11);
    const std::uint64_t mask = std::uint64_t{1} << q;
    for (std::uint64_t r = first; r < stop;) {
        const std::uint64_t length = std::min(mask - (r & (mask - 1)), stop - r);
        Amplitude* p0 = amp + (((r >> q) << (q + 1)) | (r & (mask - 1)));
        Amplitude* p1 = p0 + mask;
        std::uint64_t k = 0;
        // The bound admits only whole vectors of four roots, so neither pointer leaves its run.
        for (; k + 3 < length; k += 4) {
            const Octet a0 = load_widest(p0 + k);
            const Octet a1 = load_widest(p1 + k);
            const Octet s0 = swapped_widest(a0);
            const Octet s1 = swapped_widest(a1);
            store_widest(p0 + k, times_widest(u00, a0, s0) + times_widest(u01, a1, s1));
            store_widest(p1 + k, times_widest(u10, a0, s0) + times_widest(u11, a1, s1));
        }
        // The rest is passed on as root numbers, and as it lies in the same run the narrower
        // kernel finds the same addresses. With q = 4 and r = 5 the run has 11 roots: two vectors
        // take 5 to 12, and 13 to 15 go on.
        if (k < length) single_runs_wide(amp, m, q, r + k, r + length);
        r += length;
    }
}

// Qubits 2 and 3, whose runs are too short for the run loop to pay: roots 4k to 4k + 3 are
// neighbours, and each vector finds its place afresh.
ZEL_WIDEST void single_short_runs_widest(Amplitude* amp, const Unitary2& m, std::uint64_t q, std::uint64_t first,
                                   std::uint64_t stop) {
    const WidestEntry u00(m.u00, m.u00, m.u00, m.u00), u01(m.u01, m.u01, m.u01, m.u01),
        u10(m.u10, m.u10, m.u10, m.u10), u11(m.u11, m.u11, m.u11, m.u11);
    const std::uint64_t mask = std::uint64_t{1} << q;
    // Rounds first up to a multiple of four, because only from there are four roots sure to be
    // neighbours. For q = 2, root 5 is index 9, and a vector from there would reach index 12, the
    // partner of index 8. With first = 5 and stop = 14, roots 5 to 7 go to the narrower kernel, 8
    // to 11 fill a vector, and 12 and 13 go to the tail.
    const std::uint64_t head = std::min(stop, (first + 3) & ~std::uint64_t{3});
    if (first < head) single_runs_wide(amp, m, q, first, head);
    std::uint64_t r = head;
    for (; r + 3 < stop; r += 4) {
        // Inserts a zero at bit q: for q = 3, root 12 becomes index 20 and its partner is 28, so
        // this step updates 20 to 23 and 28 to 31.
        Amplitude* p0 = amp + (((r >> q) << (q + 1)) | (r & (mask - 1)));
        Amplitude* p1 = p0 + mask;
        const Octet a0 = load_widest(p0);
        const Octet a1 = load_widest(p1);
        const Octet s0 = swapped_widest(a0);
        const Octet s1 = swapped_widest(a1);
        store_widest(p0, times_widest(u00, a0, s0) + times_widest(u01, a1, s1));
        store_widest(p1, times_widest(u10, a0, s0) + times_widest(u11, a1, s1));
    }
    if (r < stop) single_runs_wide(amp, m, q, r, stop);
}

// Qubit 1: one vector holds roots i, i + 1 and their partners i + 2, i + 3. With D = (a_i, a_i+1)
// twice and E = (a_i+2, a_i+3) twice, the four new amplitudes come out in place, each summed as in
// the other paths.
ZEL_WIDEST void single_second_widest(Amplitude* amp, const Unitary2& m, std::uint64_t first, std::uint64_t stop) {
    // The low two amplitudes of the vector are the new a0 values of two roots, and the high two
    // are their new a1 values, hence u00 twice and then u10 twice.
    const WidestEntry column0(m.u00, m.u00, m.u10, m.u10);
    const WidestEntry column1(m.u01, m.u01, m.u11, m.u11);
    // The loop below addresses root r at index 2r, which holds for qubit 1 only when r is even:
    // root 2 is index 4, but root 3 is index 5. An odd first root is therefore done separately.
    const std::uint64_t head = std::min(stop, (first + 1) & ~std::uint64_t{1});
    if (first < head) single_runs_wide(amp, m, 1, first, head);
    std::uint64_t r = head;
    for (; r + 1 < stop; r += 2) {
        const Octet q = load_widest(amp + 2 * r);
        const Octet d = __builtin_shuffle(q, OctetIndex{0, 1, 2, 3, 0, 1, 2, 3});
        const Octet e = __builtin_shuffle(q, OctetIndex{4, 5, 6, 7, 4, 5, 6, 7});
        store_widest(amp + 2 * r,
                     times_widest(column0, d, swapped_widest(d)) + times_widest(column1, e, swapped_widest(e)));
    }
    // A single root left over has its partner two places on, which the run kernel works out from q
    // = 1.
    if (r < stop) single_runs_wide(amp, m, 1, r, stop);
}

// Applies m to the pair (amp[i], amp[i + stride]) for every root i the callback walks.
struct PairUpdate {
    Entry u00, u01, u10, u11;
    explicit PairUpdate(const Unitary2& m) : u00(m.u00), u01(m.u01), u10(m.u10), u11(m.u11) {}
    void operator()(Amplitude* p0, Amplitude* p1) const {
        // Both old values are loaded before either store, because each new value depends on both.
        const Pair a0 = load(p0);
        const Pair a1 = load(p1);
        store(p0, times(u00, a0) + times(u01, a1));
        store(p1, times(u10, a0) + times(u11, a1));
    }
};

// Applies a 2x2 matrix to qubit q. Bounds are halved because each root stands for two amplitudes:
// the chunks [0, 5) and [5, 8) own roots 0 to 1 and 2 to 3.
void single(const AmplitudeSpan& s, std::uint64_t q, const Unitary2& m) {
    Amplitude* amp = s.data;
    const std::uint64_t mask = std::uint64_t{1} << q;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        const Unitary2 local = m;  // a copy the stores to the state cannot alias
        if (vector_bits == 512) {
            // A 512-bit vector holds four amplitudes, while roots come in runs of 2^q neighbours.
            // Qubits 0 and 1 have runs of one and two, so root and partner share a vector and need
            // shuffles. From qubit 2 on, a run fills at least one vector by itself.
            if (q == 0)
                single_adjacent_widest(amp, local, begin >> 1, end >> 1);
            else if (q == 1)
                single_second_widest(amp, local, begin >> 1, end >> 1);
            else if (q < 4)
                single_short_runs_widest(amp, local, q, begin >> 1, end >> 1);
            else
                single_runs_widest(amp, local, q, begin >> 1, end >> 1);
            return;
        }
        if (vector_bits >= 256) {
            if (q == 0)
                single_adjacent_wide(amp, local, begin >> 1, end >> 1);
            else
                single_runs_wide(amp, local, q, begin >> 1, end >> 1);
            return;
        }
        const PairUpdate update(local);
        // On qubit 0 no two roots are neighbours, so pairs are addressed directly as 2r and 2r +
        // 1.
        if (q == 0) {
            for (std::uint64_t r = begin >> 1; r < (end >> 1); ++r) update(amp + 2 * r, amp + 2 * r + 1);
        } else {
            RootMap<1>({q}).for_each_in(begin >> 1, end >> 1, [&](std::uint64_t i) { update(amp + i, amp + i + mask); });
        }
    };
    split(s, s.size, body);
}

// Applies m to the target where the control bit is 1; amplitudes with a clear control bit are not
// touched. Control and target must differ, as each root has a zero inserted for both. With control
// 0 and target 2, root 1 is base index 2, so the pair updated is 3 and 7.
void controlled_single(const AmplitudeSpan& s, std::uint64_t control, std::uint64_t target, const Unitary2& m) {
    Amplitude* amp = s.data;
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        const PairUpdate update(m);
        RootMap<2>({control, target}).for_each_in(begin >> 2, end >> 2, [&](std::uint64_t base) {
            Amplitude* p0 = amp + (base | cmask);
            update(p0, p0 + tmask);
        });
    };
    split(s, s.size, body);
}

// Swaps amp[i + k] and amp[i + k + distance] for k in [0, length), four amplitudes per vector.
ZEL_WIDEST void swap_runs_widest(Amplitude* amp, std::uint64_t distance, std::uint64_t length) {
    // Both vectors are loaded before the first store, or one side would be overwritten before it
    // was copied. The length must not exceed the distance, since overlapping runs would swap some
    // amplitudes twice.
    std::uint64_t k = 0;
    for (; k + 3 < length; k += 4) {
        const Octet a = load_widest(amp + k);
        const Octet b = load_widest(amp + k + distance);
        store_widest(amp + k, b);
        store_widest(amp + k + distance, a);
    }
    for (; k < length; ++k) std::swap(amp[k], amp[k + distance]);
}

void cx_span(const AmplitudeSpan& s, std::uint64_t control, std::uint64_t target) {
    Amplitude* amp = s.data;
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    // With both qubits at 2 or above, roots come in runs of at least four, enough for a 512-bit
    // vector. Below that the loop at the end swaps one pair per root.
    if (vector_bits == 512 && std::min(control, target) >= 2) {
        // Roots below the lower qubit are consecutive: swap whole runs of them.
        const RootMap<2> roots({control, target});
        // This is at most tmask, so the two runs being swapped cannot overlap.
        const std::uint64_t run = std::uint64_t{1} << roots.positions[0];
        split(s, s.size, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t r = begin >> 2; r < (end >> 2);) {
                // Stops at the end of the run or of the chunk, whichever comes first. With control
                // 3 and target 2, root 4 expands to 16, the control bit makes it 24, and indices
                // 24 to 27 change places with 28 to 31.
                const std::uint64_t length = std::min(run - (r & (run - 1)), (end >> 2) - r);
                swap_runs_widest(amp + (roots.expand(r) | cmask), tmask, length);
                r += length;
            }
        });
        return;
    }
    for_each_root(s, RootMap<2>({control, target}), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        std::swap(amp[i], amp[i | tmask]);
    });
}

void cy_span(const AmplitudeSpan& s, std::uint64_t control, std::uint64_t target) {
    Amplitude* amp = s.data;
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    const Amplitude minus_i{0.0, -1.0};
    const Amplitude plus_i{0.0, 1.0};
    for_each_root(s, RootMap<2>({control, target}), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        const std::uint64_t j = i | tmask;
        // Both values are copied first because the two stores cross over: the new a0 is -i a1 and
        // the new a1 is i a0. The pair (1, 0) becomes (0, i).
        const Amplitude a0 = amp[i];
        const Amplitude a1 = amp[j];
        amp[i] = mul(minus_i, a1);
        amp[j] = mul(plus_i, a0);
    });
}

void ch_span(const AmplitudeSpan& span, std::uint64_t control, std::uint64_t target) {
    Amplitude* amp = span.data;
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t tmask = std::uint64_t{1} << target;
    // The factor is real, so real and imaginary parts are scaled separately and no complex product
    // is needed. The pair (1, 0) becomes (s, s), and (0, 1) becomes (s, -s).
    const double s = inverse_sqrt2();
    for_each_root(span, RootMap<2>({control, target}), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        const std::uint64_t j = i | tmask;
        const Amplitude a0 = amp[i];
        const Amplitude a1 = amp[j];
        amp[i] = {s * (a0.real() + a1.real()), s * (a0.imag() + a1.imag())};
        amp[j] = {s * (a0.real() - a1.real()), s * (a0.imag() - a1.imag())};
    });
}

// Multiplies the amplitudes where both bits are 1, a quarter of the state, and pairs nothing up.
// The two qubits play the same part, so their order does not matter. For qubits 0 and 1 the
// indices changed are 3, 7, 11 and so on.
void cphase_span(const AmplitudeSpan& s, std::uint64_t a, std::uint64_t b, Amplitude phase) {
    Amplitude* amp = s.data;
    const std::uint64_t both = (std::uint64_t{1} << a) | (std::uint64_t{1} << b);
    for_each_root(s, RootMap<2>({a, b}), [&](std::uint64_t base) {
        const std::uint64_t i = base | both;
        amp[i] = mul(amp[i], phase);
    });
}

// Only indices whose two bits differ have to move; 00 and 11 map to themselves. For qubits 0 and
// 2, root 0 swaps indices 1 and 4, and root 1 swaps 3 and 6.
void swap_span(const AmplitudeSpan& s, std::uint64_t a, std::uint64_t b) {
    Amplitude* amp = s.data;
    const std::uint64_t amask = std::uint64_t{1} << a;
    const std::uint64_t bmask = std::uint64_t{1} << b;
    for_each_root(s, RootMap<2>({a, b}), [&](std::uint64_t base) {
        std::swap(amp[base | amask], amp[base | bmask]);
    });
}

// Each root stands for eight amplitudes, of which only the two with both controls set are swapped.
// For controls 0 and 1 and target 2, root 0 swaps indices 3 and 7.
void ccx_span(const AmplitudeSpan& s, std::uint64_t control1, std::uint64_t control2, std::uint64_t target) {
    Amplitude* amp = s.data;
    const std::uint64_t controls = (std::uint64_t{1} << control1) | (std::uint64_t{1} << control2);
    const std::uint64_t tmask = std::uint64_t{1} << target;
    for_each_root(s, RootMap<3>({control1, control2, target}), [&](std::uint64_t base) {
        const std::uint64_t i = base | controls;
        std::swap(amp[i], amp[i | tmask]);
    });
}

// As swap_span, but only where the control bit is 1: with control 2 and qubits 0 and 1, root 0
// swaps indices 5 and 6. The three qubits must be distinct.
void cswap_span(const AmplitudeSpan& s, std::uint64_t control, std::uint64_t a, std::uint64_t b) {
    Amplitude* amp = s.data;
    const std::uint64_t cmask = std::uint64_t{1} << control;
    const std::uint64_t amask = std::uint64_t{1} << a;
    const std::uint64_t bmask = std::uint64_t{1} << b;
    for_each_root(s, RootMap<3>({control, a, b}), [&](std::uint64_t base) {
        const std::uint64_t i = base | cmask;
        std::swap(amp[i | amask], amp[i | bmask]);
    });
}

// The fused-group kernel for a fixed k: the matrix is copied into locals so the unrolled inner
// products run from registers and the stack, never re-read through the state's memory.
template <std::size_t K>
struct FixedMatrix {
    static constexpr std::size_t dim = std::size_t{1} << K;
    std::array<Entry, dim * dim> m;
    // off[l] is the distance from a root to the amplitude with local index l, so off[0] is 0.
    std::array<std::uint64_t, dim> off;

    // Multiplies the amplitudes of one root by the matrix in place. All inputs are loaded before
    // the first store, since each row needs the old value of every one. The swapped forms are made
    // once per input and reused by all rows.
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
    // An odd first root is done alone, as its successor need not be adjacent: for a group on qubit
    // 1 only, root 1 is index 1 and root 2 is index 4.
    if (r < stop && (r & 1)) narrow.apply(amp + roots.expand(r++));
    for (; r + 1 < stop; r += 2) {
        // Expanding r is enough for both roots: r is even and bit 0 is not fixed, so root r + 1
        // expands to the next index.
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

// Runs the kernel for a group of K qubits. offsets holds 2^K entries in the matrix's local order,
// sorted the K qubits in ascending order, and matrix 4^K entries by row.
template <std::size_t K>
void apply_matrix_fixed(const AmplitudeSpan& s, const std::uint64_t* offsets, const std::uint64_t* sorted, const Amplitude* matrix) {
    constexpr std::size_t dim = FixedMatrix<K>::dim;
    Amplitude* amp = s.data;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        // Copied into locals so the unrolled products never re-read the entries through memory the
        // stores might alias.
        FixedMatrix<K> fixed;
        for (std::size_t l = 0; l < dim * dim; ++l) fixed.m[l] = Entry(matrix[l]);
        for (std::size_t l = 0; l < dim; ++l) fixed.off[l] = offsets[l];
        std::array<std::uint64_t, K> positions;
        for (std::size_t j = 0; j < K; ++j) positions[j] = sorted[j];
        const RootMap<K> roots(positions);
        // The paired kernel needs neighbouring roots, which exist only when qubit 0 is outside the
        // group. As sorted is ascending, its first entry settles that.
        if (vector_bits >= 256 && sorted[0] > 0) {
            matrix_pairs_wide<K>(amp, fixed, matrix, roots, begin, end);
            return;
        }
        roots.for_each_in(begin, end, [&](std::uint64_t e) { fixed.apply(amp + e); });
    };
    // Here split counts roots, not amplitudes, so the body uses begin and end unshifted.
    split(s, s.size >> K, body);
}

// Applies a 2^k x 2^k row-major matrix to k distinct qubits, local bit j being qubits[j].
void matrix_span(const AmplitudeSpan& s, std::span<const std::uint64_t> qubits, std::span<const Amplitude> matrix) {
    const std::size_t k = qubits.size();
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    // Offsets follow the caller's qubit order, because that order defines the matrix's rows and
    // columns; the sorted copy serves only to insert zero bits. For qubits {3, 1} the offsets are
    // 0, 8, 2 and 10, while sorted is {1, 3}.
    std::vector<std::uint64_t> offsets(dim, 0);
    for (std::uint64_t l = 0; l < dim; ++l)
        for (std::size_t j = 0; j < k; ++j)
            if ((l >> j) & 1) offsets[l] |= std::uint64_t{1} << qubits[j];
    switch (k) {
        case 1: return apply_matrix_fixed<1>(s, offsets.data(), sorted.data(), matrix.data());
        case 2: return apply_matrix_fixed<2>(s, offsets.data(), sorted.data(), matrix.data());
        case 3: return apply_matrix_fixed<3>(s, offsets.data(), sorted.data(), matrix.data());
        // Only wide fusion makes groups of four and five qubits.
        case 4: return apply_matrix_fixed<4>(s, offsets.data(), sorted.data(), matrix.data());
        case 5: return apply_matrix_fixed<5>(s, offsets.data(), sorted.data(), matrix.data());
        default: break;
    }
    // Sizes without a fixed kernel are handled by a plain loop whose dimension is known only at
    // run time.
    Amplitude* amp = s.data;
    const Amplitude* m = matrix.data();
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        // The scratch vectors belong to the chunk, so threads do not share them and the roots of a
        // chunk reuse one allocation.
        std::vector<Amplitude> in(dim);
        std::vector<Amplitude> out(dim);
        for (std::uint64_t b = begin; b < end; ++b) {
            std::uint64_t e = b;
            // The same zero insertion as RootMap::expand. It needs ascending positions, since a
            // later insertion at a lower bit would shift the zeros already placed.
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
    split(s, s.size / dim, body);
}


// Picks the kernel for a gate. The qubits are positions in the span, in the gate's operand order
// with controls before targets, and take the place of the gate's own qubit numbers.
void gate_span(const AmplitudeSpan& s, const Gate& gate, std::span<const std::uint64_t> qubits) {
    const auto& p = gate.params;
    // Gates that reduce to one 2x2 matrix are settled here, so the switch below has no cases for
    // them.
    if (single_pair_kind(gate)) {
        const std::array<Amplitude, 4> m = single_entries(gate);
        return single(s, qubits[0], {m[0], m[1], m[2], m[3]});
    }
    switch (gate.kind) {
        case GateKind::ch: return ch_span(s, qubits[0], qubits[1]);
        case GateKind::cx: return cx_span(s, qubits[0], qubits[1]);
        case GateKind::cy: return cy_span(s, qubits[0], qubits[1]);
        // A controlled Z only negates the amplitudes where both bits are 1, so it shares the phase
        // kernel and needs no pairs.
        case GateKind::cz: return cphase_span(s, qubits[0], qubits[1], {-1.0, 0.0});
        case GateKind::crx:
        case GateKind::cry:
        case GateKind::crz: return controlled_single(s, qubits[0], qubits[1], unitary2(rotation_entries(gate.kind, p[0])));
        case GateKind::cu: return controlled_single(s, qubits[0], qubits[1], unitary2(u_entries(p[0], p[1], p[2])));
        case GateKind::csx: return controlled_single(s, qubits[0], qubits[1], {{0.5, 0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}});
        case GateKind::cp: return cphase_span(s, qubits[0], qubits[1], {std::cos(p[0]), std::sin(p[0])});
        case GateKind::swap: return swap_span(s, qubits[0], qubits[1]);
        case GateKind::ccx: return ccx_span(s, qubits[0], qubits[1], qubits[2]);
        case GateKind::cswap: return cswap_span(s, qubits[0], qubits[1], qubits[2]);
        case GateKind::rxx:
        case GateKind::ryy:
        case GateKind::rzz:
        case GateKind::rzx:
        case GateKind::iswap:
        case GateKind::ecr: {
            // Kinds in this list that carry no parameter pass 0.0 as the angle.
            const std::array<Amplitude, 16> m = pair_gate_matrix(gate.kind, p.empty() ? 0.0 : p[0]);
            return matrix_span(s, qubits, m);
        }
        case GateKind::ccz: return apply_multi_controlled_phase(s, qubits, {-1.0, 0.0});
        case GateKind::mcx: return apply_multi_controlled_x(s, qubits);
        case GateKind::unitary: return matrix_span(s, qubits, gate.matrix);
        default: return;  // measure, barrier, composite and probe are handled by the run loop
    }
}

}  // namespace

// Rounds the request down to a supported width, with 128 as the floor, then caps it at what the
// CPU offers: 300 gives 256, and 1000 gives 512 or the CPU's limit if lower. The result is the
// width now in force, which may differ from the request. The variable is shared and not atomic, so
// no kernel may be running on another thread during the call.
unsigned set_vector_bits(unsigned bits) {
    vector_bits = std::min(bits >= 512 ? 512u : bits >= 256 ? 256u : 128u, widest_supported());
    return vector_bits;
}

unsigned current_vector_bits() { return vector_bits; }

// The overloads taking a State cover all its amplitudes through whole_state; those further down
// leave the range and the threading to the caller's span.
void apply_single(State& state, std::uint64_t q, Amplitude u00, Amplitude u01, Amplitude u10, Amplitude u11) {
    single(whole_state(state), q, {u00, u01, u10, u11});
}

void apply_controlled_single(State& state, std::uint64_t control, std::uint64_t target, Amplitude u00,
                             Amplitude u01, Amplitude u10, Amplitude u11) {
    controlled_single(whole_state(state), control, target, {u00, u01, u10, u11});
}

void apply_cx(State& state, std::uint64_t control, std::uint64_t target) {
    cx_span(whole_state(state), control, target);
}

void apply_cy(State& state, std::uint64_t control, std::uint64_t target) {
    cy_span(whole_state(state), control, target);
}

void apply_ch(State& state, std::uint64_t control, std::uint64_t target) {
    ch_span(whole_state(state), control, target);
}

void apply_cphase(State& state, std::uint64_t a, std::uint64_t b, Amplitude phase) {
    cphase_span(whole_state(state), a, b, phase);
}

void apply_swap(State& state, std::uint64_t a, std::uint64_t b) { swap_span(whole_state(state), a, b); }

void apply_ccx(State& state, std::uint64_t control1, std::uint64_t control2, std::uint64_t target) {
    ccx_span(whole_state(state), control1, control2, target);
}

void apply_cswap(State& state, std::uint64_t control, std::uint64_t a, std::uint64_t b) {
    cswap_span(whole_state(state), control, a, b);
}

// The matrix must hold 4^k entries for k qubits, as its size is not checked here.
void apply_matrix(State& state, std::span<const std::uint64_t> qubits, std::span<const Amplitude> matrix) {
    matrix_span(whole_state(state), qubits, matrix);
}

void apply_u(State& state, std::uint64_t q, double theta, double phi, double lam) {
    single(whole_state(state), q, unitary2(u_entries(theta, phi, lam)));
}

void apply_cu(State& state, std::uint64_t control, std::uint64_t target, double theta, double phi, double lam) {
    controlled_single(whole_state(state), control, target, unitary2(u_entries(theta, phi, lam)));
}

void apply_gate(State& state, const Gate& gate, std::span<const std::uint64_t> qubits) {
    gate_span(whole_state(state), gate, qubits);
}

// For a span, q counts bits of the index within the span, so 2^q must be less than its size.
void apply_single(const AmplitudeSpan& amplitudes, std::uint64_t q, Amplitude u00, Amplitude u01, Amplitude u10,
                  Amplitude u11) {
    single(amplitudes, q, {u00, u01, u10, u11});
}

void apply_matrix(const AmplitudeSpan& amplitudes, std::span<const std::uint64_t> qubits,
                  std::span<const Amplitude> matrix) {
    matrix_span(amplitudes, qubits, matrix);
}

// Lets a caller run a gate on one block of a state; the gate's qubits must then all lie within the
// block's index bits.
void apply_gate(const AmplitudeSpan& amplitudes, const Gate& gate, std::span<const std::uint64_t> qubits) {
    gate_span(amplitudes, gate, qubits);
}

}  // namespace zel
