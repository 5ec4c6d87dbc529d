#include "statevector/dense_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "statevector/executor.h"
#include "statevector/index_roots.h"
#include "statevector/kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // see ZEL_INLINE

namespace zel {
namespace {

using Cf = std::complex<float>;

typedef double D2 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));
typedef long long L2 __attribute__((vector_size(16)));
typedef long long L4 __attribute__((vector_size(32)));
typedef long long L8 __attribute__((vector_size(64)));
typedef float F2 __attribute__((vector_size(8)));
typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef float F16 __attribute__((vector_size(64)));
typedef int I2 __attribute__((vector_size(8)));
typedef int I4 __attribute__((vector_size(16)));
typedef int I8 __attribute__((vector_size(32)));
typedef int I16 __attribute__((vector_size(64)));

// (re, im) lane pairs swapped to (im, re).
// Always inlined into the functions compiled for the vector's width, so no wide vector ever passes
// through a call.
#define ZEL_INLINE __attribute__((always_inline)) inline
ZEL_INLINE F2 swap_pairs(F2 a) { return __builtin_shuffle(a, I2{1, 0}); }
ZEL_INLINE F4 swap_pairs(F4 a) { return __builtin_shuffle(a, I4{1, 0, 3, 2}); }
ZEL_INLINE F8 swap_pairs(F8 a) { return __builtin_shuffle(a, I8{1, 0, 3, 2, 5, 4, 7, 6}); }
ZEL_INLINE D2 swap_pairs(D2 a) { return __builtin_shuffle(a, L2{1, 0}); }
ZEL_INLINE D4 swap_pairs(D4 a) { return __builtin_shuffle(a, L4{1, 0, 3, 2}); }
ZEL_INLINE D8 swap_pairs(D8 a) { return __builtin_shuffle(a, L8{1, 0, 3, 2, 5, 4, 7, 6}); }
ZEL_INLINE F16 swap_pairs(F16 a) {
    return __builtin_shuffle(a, I16{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14});
}

// A matrix entry across a vector: (re, re, ...) and (-im, im, ...), so that re*a + im*swapped(a)
// is the textbook complex product in every lane pair.
template <class V>
struct Entry {
    V re;
    V im;
};

// A 64-byte-aligned array of entries (std::vector would not align vector types given as template
// arguments, whose alignment attribute is dropped).
template <class V>
struct Entries {
    struct Free {
        void operator()(Entry<V>* p) const { ::operator delete(p, std::align_val_t{64}); }
    };
    std::unique_ptr<Entry<V>[], Free> storage;
    Entry<V>& operator[](std::size_t i) { return storage[i]; }
    const Entry<V>* data() const { return storage.get(); }
};

template <class V, class C>
Entries<V> entries(std::span<const C> matrix) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(typename C::value_type);
    Entries<V> out{std::unique_ptr<Entry<V>[], typename Entries<V>::Free>(
        static_cast<Entry<V>*>(::operator new(matrix.size() * sizeof(Entry<V>), std::align_val_t{64})))};
    for (std::size_t l = 0; l < matrix.size(); ++l)
        for (std::size_t i = 0; i < lanes; i += 2) {
            out[l].re[i] = matrix[l].real();
            out[l].re[i + 1] = matrix[l].real();
            out[l].im[i] = -matrix[l].imag();
            out[l].im[i + 1] = matrix[l].imag();
        }
    return out;
}

// Roots first, first + step, ... below stop, each vector covering `step` consecutive roots (which
// are consecutive indices, as step is at most 2^lowest qubit).
template <class V, std::size_t K, bool Diagonal, class C>
__attribute__((always_inline)) inline void dense_roots(C* amp, const Entry<V>* m, const std::uint64_t* off,
                                                       const RootMap<K>& roots, std::uint64_t first,
                                                       std::uint64_t stop) {
    constexpr std::size_t dim = std::size_t{1} << K;
    constexpr std::uint64_t step = sizeof(V) / sizeof(C);
    for (std::uint64_t r = first; r < stop; r += step) {
        C* base = amp + roots.expand(r);
        V in[dim];
        V sw[dim];
#pragma GCC unroll 64
        for (std::size_t c = 0; c < dim; ++c) {
            std::memcpy(&in[c], static_cast<const void*>(base + off[c]), sizeof(V));
            sw[c] = swap_pairs(in[c]);
        }
        if constexpr (Diagonal) {
#pragma GCC unroll 64
            for (std::size_t row = 0; row < dim; ++row) {
                const Entry<V>& e = m[row * dim + row];
                const V sum = V{} + (e.re * in[row] + e.im * sw[row]);
                std::memcpy(static_cast<void*>(base + off[row]), &sum, sizeof(V));
            }
            continue;
        }
#pragma GCC unroll 64
        for (std::size_t row = 0; row < dim; ++row) {
            V sum = {};
            const Entry<V>* e = m + row * dim;
#pragma GCC unroll 64
            for (std::size_t c = 0; c < dim; ++c) sum = sum + (e[c].re * in[c] + e[c].im * sw[c]);
            std::memcpy(static_cast<void*>(base + off[row]), &sum, sizeof(V));
        }
    }
}

// The same loop compiled for each vector width: V1 holds one amplitude, V8 the widest vector.
template <class V, std::size_t K, bool Diagonal, class C>
void narrow(C* amp, const Entry<V>* m, const std::uint64_t* off, const RootMap<K>& roots, std::uint64_t first,
            std::uint64_t stop) {
    dense_roots<V, K, Diagonal>(amp, m, off, roots, first, stop);
}
template <class V, std::size_t K, bool Diagonal, class C>
__attribute__((target("avx2"))) void avx(C* amp, const Entry<V>* m, const std::uint64_t* off,
                                         const RootMap<K>& roots, std::uint64_t first, std::uint64_t stop) {
    dense_roots<V, K, Diagonal>(amp, m, off, roots, first, stop);
}
template <class V, std::size_t K, bool Diagonal, class C>
__attribute__((target("avx512f"))) void avx512(C* amp, const Entry<V>* m, const std::uint64_t* off,
                                               const RootMap<K>& roots, std::uint64_t first, std::uint64_t stop) {
    dense_roots<V, K, Diagonal>(amp, m, off, roots, first, stop);
}

// The vector types of one precision, by amplitudes per vector.
template <class T>
struct Vectors;
template <>
struct Vectors<float> {
    using V1 = F2;
    using V2 = F4;
    using V4 = F8;
    using V8 = F16;
};
template <>
struct Vectors<double> {
    using V1 = D2;
    using V2 = D4;
    using V4 = D8;
    using V8 = D8;  // never used: four doubles' amplitudes fill 512 bits
};

unsigned widest_supported() {
    if (__builtin_cpu_supports("avx512f")) return 512;
    if (__builtin_cpu_supports("avx2")) return 256;
    return 128;
}
unsigned vector_bits = widest_supported();

template <class T, std::size_t K, bool D>
void dense(std::complex<T>* amp, std::uint64_t size, bool threaded, std::span<const std::uint64_t> qubits,
           std::span<const std::complex<T>> matrix) {
    using Vs = Vectors<T>;
    constexpr std::size_t dim = std::size_t{1} << K;
    std::array<std::uint64_t, K> sorted;
    std::copy(qubits.begin(), qubits.end(), sorted.begin());
    const RootMap<K> roots(sorted);
    std::array<std::uint64_t, dim> off{};
    for (std::size_t l = 0; l < dim; ++l)
        for (std::size_t j = 0; j < K; ++j)
            if ((l >> j) & 1) off[l] |= std::uint64_t{1} << qubits[j];
    // Amplitudes per vector: at most the run of consecutive roots below the lowest qubit.
    const std::uint64_t run = std::uint64_t{1} << std::min<std::uint64_t>(roots.positions[0], 3);
    const std::uint64_t width = std::max<std::uint64_t>(1, std::min<std::uint64_t>(run, vector_bits / (16 * sizeof(T))));
    const auto m1 = entries<typename Vs::V1>(matrix);
    Entries<typename Vs::V2> m2;
    Entries<typename Vs::V4> m4;
    Entries<typename Vs::V8> m8;
    if (width == 2) m2 = entries<typename Vs::V2>(matrix);
    if (width == 4) m4 = entries<typename Vs::V4>(matrix);
    if (width == 8) m8 = entries<typename Vs::V8>(matrix);
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        const std::uint64_t head = std::min(end, (begin + width - 1) / width * width);
        const std::uint64_t tail = std::max(head, end / width * width);
        narrow<typename Vs::V1, K, D>(amp, m1.data(), off.data(), roots, begin, head);
        switch (width) {
            case 8: avx512<typename Vs::V8, K, D>(amp, m8.data(), off.data(), roots, head, tail); break;
            case 4:
                if constexpr (sizeof(T) == 8)
                    avx512<typename Vs::V4, K, D>(amp, m4.data(), off.data(), roots, head, tail);
                else
                    avx<typename Vs::V4, K, D>(amp, m4.data(), off.data(), roots, head, tail);
                break;
            case 2:
                if constexpr (sizeof(T) == 8)
                    avx<typename Vs::V2, K, D>(amp, m2.data(), off.data(), roots, head, tail);
                else
                    narrow<typename Vs::V2, K, D>(amp, m2.data(), off.data(), roots, head, tail);
                break;
            default: narrow<typename Vs::V1, K, D>(amp, m1.data(), off.data(), roots, head, tail);
        }
        narrow<typename Vs::V1, K, D>(amp, m1.data(), off.data(), roots, tail, end);
    };
    const std::uint64_t count = size >> K;
    if (threaded)
        parallel_for(count, body, std::max<std::uint64_t>(kAmplitudesPerThread >> K, 1));
    else if (count != 0)
        body(0, count);
}

template <class T, bool D>
void dense_any(std::complex<T>* amp, std::uint64_t size, bool threaded, std::span<const std::uint64_t> qubits,
               std::span<const std::complex<T>> matrix) {
    switch (qubits.size()) {
        case 1: return dense<T, 1, D>(amp, size, threaded, qubits, matrix);
        case 2: return dense<T, 2, D>(amp, size, threaded, qubits, matrix);
        case 3: return dense<T, 3, D>(amp, size, threaded, qubits, matrix);
        case 4: return dense<T, 4, D>(amp, size, threaded, qubits, matrix);
        case 5: return dense<T, 5, D>(amp, size, threaded, qubits, matrix);
        case 6: return dense<T, 6, D>(amp, size, threaded, qubits, matrix);
        default: return;
    }
}


// Single precision on AVX-512 with FMA. A vector always holds the 8 amplitudes that differ only in
// qubits 0-2, whichever of those the group acts on: its KL low qubits are mixed inside the vector by
// lane permutations (column s of a row reads lane l ^ s), its KH high qubits across vectors. Each
// lane carries its own matrix entries, so the permuted products line up with the right rows.
// Every amplitude gets the same operations in the same order whichever thread or range handles it.
namespace fma512 {

constexpr std::uint64_t kLanes = 8;  // complex floats per 512-bit vector

struct Layout {
    std::vector<std::uint64_t> low;   // local bit order of the qubits below 3
    std::vector<std::uint64_t> high;  // and of the others
    std::vector<std::size_t> low_rank, high_rank;  // local bit j -> rank among its kind
};

Layout layout(std::span<const std::uint64_t> qubits) {
    Layout out;
    for (std::uint64_t q : qubits) {
        if (q < 3) {
            out.low_rank.push_back(out.low.size());
            out.high_rank.push_back(0);
            out.low.push_back(q);
        } else {
            out.high_rank.push_back(out.high.size());
            out.low_rank.push_back(0);
            out.high.push_back(q);
        }
    }
    return out;
}

// The lane mask of low counter s: bit u of s flips lane bit low[u].
std::uint64_t lane_flip(const Layout& lay, std::uint64_t s) {
    std::uint64_t flip = 0;
    for (std::size_t u = 0; u < lay.low.size(); ++u)
        if ((s >> u) & 1) flip |= std::uint64_t{1} << lay.low[u];
    return flip;
}

// The matrix index of high counter h and lane l.
std::uint64_t local_index(std::span<const std::uint64_t> qubits, const Layout& lay, std::uint64_t h, std::uint64_t lane) {
    std::uint64_t index = 0;
    for (std::size_t j = 0; j < qubits.size(); ++j) {
        const std::uint64_t bit = qubits[j] < 3 ? (lane >> qubits[j]) & 1 : (h >> lay.high_rank[j]) & 1;
        index |= bit << j;
    }
    return index;
}

__attribute__((always_inline, target("avx512f"))) inline F16 fmadd(F16 a, F16 b, F16 c) {
    return _mm512_fmadd_ps(a, b, c);
}

// R roots at a time: every matrix entry loaded from cache serves R vectors.
template <std::size_t KH, std::size_t KL, bool Diagonal, std::size_t R>
__attribute__((always_inline, target("avx512f"))) inline void at_roots(Cf* const* base, const Entry<F16>* m,
                                                                       const I16* permutation, const std::uint64_t* off) {
    constexpr std::size_t rows = std::size_t{1} << KH;
    constexpr std::size_t shifts = std::size_t{1} << KL;
    constexpr std::size_t columns = rows * shifts;
    F16 in[R][rows];
#pragma GCC unroll 64
    for (std::size_t t = 0; t < R; ++t)
#pragma GCC unroll 64
        for (std::size_t h = 0; h < rows; ++h) std::memcpy(&in[t][h], static_cast<const void*>(base[t] + off[h]), sizeof(F16));
    F16 out[R][rows];
    if constexpr (Diagonal) {
#pragma GCC unroll 64
        for (std::size_t t = 0; t < R; ++t)
#pragma GCC unroll 64
            for (std::size_t h = 0; h < rows; ++h) out[t][h] = fmadd(m[h].im, swap_pairs(in[t][h]), m[h].re * in[t][h]);
    } else if constexpr (KL > 0) {
        // Permuting the products instead of the inputs: the sum for shift s is formed in the
        // input's lanes and moved to the output's lanes once, which takes half the shuffles.
        F16 sw[R][rows];
#pragma GCC unroll 64
        for (std::size_t t = 0; t < R; ++t)
#pragma GCC unroll 64
            for (std::size_t h = 0; h < rows; ++h) sw[t][h] = swap_pairs(in[t][h]);
#pragma GCC unroll 64
        for (std::size_t s = 0; s < shifts; ++s) {
#pragma GCC unroll 64
            for (std::size_t row = 0; row < rows; ++row) {
                const Entry<F16>* e = m + row * columns + s;
                F16 part[R];
#pragma GCC unroll 64
                for (std::size_t t = 0; t < R; ++t) part[t] = fmadd(e[0].im, sw[t][0], e[0].re * in[t][0]);
#pragma GCC unroll 64
                for (std::size_t h = 1; h < rows; ++h)
#pragma GCC unroll 64
                    for (std::size_t t = 0; t < R; ++t)
                        part[t] = fmadd(e[h * shifts].im, sw[t][h], fmadd(e[h * shifts].re, in[t][h], part[t]));
#pragma GCC unroll 64
                for (std::size_t t = 0; t < R; ++t)
                    out[t][row] = s == 0 ? part[t] : out[t][row] + __builtin_shuffle(part[t], permutation[s]);
            }
        }
    } else {
        // Each row sums in `chains` independent chains (columns taken round robin, the real and
        // the imaginary parts of the entries apart), added up in a fixed order at the end: one
        // chain of dependent FMAs per row would leave the units idle when the rows are few.
        constexpr std::size_t chains = rows >= 8 ? 1 : rows >= 4 ? 2 : 8 / rows;
        F16 sum[R][rows][chains];
#pragma GCC unroll 64
        for (std::size_t t = 0; t < R; ++t)
#pragma GCC unroll 64
            for (std::size_t h = 0; h < rows; ++h)
#pragma GCC unroll 64
                for (std::size_t k = 0; k < chains; ++k) sum[t][h][k] = F16{};
#pragma GCC unroll 64
        for (std::size_t c = 0; c < columns; ++c) {
            F16 sw[R];
#pragma GCC unroll 64
            for (std::size_t t = 0; t < R; ++t) sw[t] = swap_pairs(in[t][c]);
            const std::size_t k = (2 * c) % chains;
#pragma GCC unroll 64
            for (std::size_t row = 0; row < rows; ++row) {
                const Entry<F16>& e = m[row * columns + c];
#pragma GCC unroll 64
                for (std::size_t t = 0; t < R; ++t) {
                    if constexpr (chains == 1) {
                        sum[t][row][0] = fmadd(e.im, sw[t], fmadd(e.re, in[t][c], sum[t][row][0]));
                    } else {
                        sum[t][row][k] = fmadd(e.re, in[t][c], sum[t][row][k]);
                        sum[t][row][k + 1] = fmadd(e.im, sw[t], sum[t][row][k + 1]);
                    }
                }
            }
        }
#pragma GCC unroll 64
        for (std::size_t t = 0; t < R; ++t)
#pragma GCC unroll 64
            for (std::size_t row = 0; row < rows; ++row) {
                out[t][row] = sum[t][row][0];
#pragma GCC unroll 64
                for (std::size_t k = 1; k < chains; ++k) out[t][row] = out[t][row] + sum[t][row][k];
            }
    }
#pragma GCC unroll 64
    for (std::size_t t = 0; t < R; ++t)
#pragma GCC unroll 64
        for (std::size_t h = 0; h < rows; ++h) std::memcpy(static_cast<void*>(base[t] + off[h]), &out[t][h], sizeof(F16));
}

template <std::size_t KH, std::size_t KL, bool Diagonal>
__attribute__((target("avx512f"))) void apply(Cf* amp, const Entry<F16>* m, const I16* permutation,
                                              const std::uint64_t* off, const RootMap<KH + 3>& roots,
                                              std::uint64_t first, std::uint64_t stop) {
    // Pairs of roots while the registers hold both; each root gets the same operations either way.
    constexpr std::size_t pair = Diagonal || KH >= 4 ? 1 : 2;
    // Setting the fixed bits makes the carry of +1 run through them; clearing them again gives the
    // next root.
    std::uint64_t fixed = 0;
    for (std::uint64_t p : roots.positions) fixed |= std::uint64_t{1} << p;
    std::uint64_t index = first < stop ? roots.expand(first) : 0;
    std::uint64_t r = first;
    for (; r + pair <= stop; r += pair) {
        Cf* base[pair];
        for (std::size_t t = 0; t < pair; ++t, index = ((index | fixed) + 1) & ~fixed) base[t] = amp + index;
        at_roots<KH, KL, Diagonal, pair>(base, m, permutation, off);
    }
    for (; r < stop; ++r, index = ((index | fixed) + 1) & ~fixed) {
        Cf* const base[1] = {amp + index};
        at_roots<KH, KL, Diagonal, 1>(base, m, permutation, off);
    }
}

// What a matrix needs on the kernel's side, made once and used on every block.
template <std::size_t KH, std::size_t KL, bool Diagonal>
struct Prepared {
    static constexpr std::size_t rows = std::size_t{1} << KH;
    static constexpr std::size_t shifts = std::size_t{1} << KL;
    RootMap<KH + 3> roots;
    std::array<std::uint64_t, rows> off{};
    std::array<std::array<int, 16>, shifts> permutation{};  // memcpy'd into vectors: no alignment here
    Entries<F16> m;

    Prepared(std::span<const std::uint64_t> qubits, std::span<const Cf> matrix, const Layout& lay)
        : roots(fixed_positions(lay)) {
        const std::uint64_t dim = std::uint64_t{1} << qubits.size();
        for (std::size_t h = 0; h < rows; ++h)
            for (std::size_t t = 0; t < KH; ++t)
                if ((h >> t) & 1) off[h] |= std::uint64_t{1} << lay.high[t];
        for (std::size_t s = 0; s < shifts; ++s)
            for (std::uint64_t l = 0; l < kLanes; ++l) {
                const auto source = static_cast<int>(l ^ lane_flip(lay, s));
                permutation[s][2 * l] = 2 * source;
                permutation[s][2 * l + 1] = 2 * source + 1;
            }
        const std::size_t count = Diagonal ? rows : rows * rows * shifts;
        m.storage.reset(static_cast<Entry<F16>*>(::operator new(count * sizeof(Entry<F16>), std::align_val_t{64})));
        for (std::size_t row = 0; row < rows; ++row)
            for (std::size_t c = 0; c < (Diagonal ? 1 : rows * shifts); ++c)
                for (std::uint64_t l = 0; l < kLanes; ++l) {
                    // Without low qubits, column c is read in lane l; with them, the product of
                    // column c = (h, s) is made in lane l and moved to lane l ^ flip(s).
                    const std::uint64_t flip = lane_flip(lay, c % shifts);
                    const std::uint64_t i = Diagonal || KL == 0 ? local_index(qubits, lay, row, l)
                                                                : local_index(qubits, lay, row, l ^ flip);
                    const std::uint64_t j = Diagonal ? i : local_index(qubits, lay, c / shifts, l);
                    const Cf e = matrix[i * dim + j];
                    Entry<F16>& out = m[Diagonal ? row : row * rows * shifts + c];
                    out.re[2 * l] = e.real();
                    out.re[2 * l + 1] = e.real();
                    out.im[2 * l] = -e.imag();
                    out.im[2 * l + 1] = e.imag();
                }
    }

    static std::array<std::uint64_t, KH + 3> fixed_positions(const Layout& lay) {
        std::array<std::uint64_t, KH + 3> fixed{0, 1, 2};
        for (std::size_t t = 0; t < KH; ++t) fixed[t + 3] = lay.high[t];
        return fixed;
    }

    static void execute(const void* self, const SingleSpan& amplitudes) {
        const auto& p = *static_cast<const Prepared*>(self);
        // A chunk [begin, end) of the index range owns the vector roots [begin >> shift, end >> shift).
        constexpr std::uint64_t shift = KH + 3;
        auto body = [&](std::uint64_t begin, std::uint64_t end) {
            I16 permutation[shifts];
            std::memcpy(static_cast<void*>(permutation), p.permutation.data(), sizeof permutation);
            apply<KH, KL, Diagonal>(amplitudes.data, p.m.data(), permutation, p.off.data(), p.roots, begin >> shift,
                                    end >> shift);
        };
        if (amplitudes.threaded)
            parallel_for(amplitudes.size, body, kAmplitudesPerThread);
        else
            body(0, amplitudes.size);
    }
};

using Executor = void (*)(const void*, const SingleSpan&);

template <std::size_t KH, std::size_t KL, bool Diagonal>
std::pair<std::shared_ptr<const void>, Executor> make(std::span<const std::uint64_t> qubits, std::span<const Cf> matrix,
                                                      const Layout& lay) {
    return {std::make_shared<const Prepared<KH, KL, Diagonal>>(qubits, matrix, lay), &Prepared<KH, KL, Diagonal>::execute};
}

template <std::size_t KL, bool Diagonal>
std::pair<std::shared_ptr<const void>, Executor> by_high(std::span<const std::uint64_t> qubits, std::span<const Cf> matrix,
                                                         const Layout& lay) {
    constexpr std::size_t most = Diagonal ? 6 : 4;
    if (qubits.size() > most) return {};
    switch (qubits.size() - KL) {
        case 0: if constexpr (KL > 0) return make<0, KL, Diagonal>(qubits, matrix, lay); return {};
        case 1: if constexpr (KL + 1 <= most) return make<1, KL, Diagonal>(qubits, matrix, lay); return {};
        case 2: if constexpr (KL + 2 <= most) return make<2, KL, Diagonal>(qubits, matrix, lay); return {};
        case 3: if constexpr (KL + 3 <= most) return make<3, KL, Diagonal>(qubits, matrix, lay); return {};
        case 4: if constexpr (KL + 4 <= most) return make<4, KL, Diagonal>(qubits, matrix, lay); return {};
        case 5: if constexpr (KL + 5 <= most) return make<5, KL, Diagonal>(qubits, matrix, lay); return {};
        case 6: if constexpr (KL + 6 <= most) return make<6, KL, Diagonal>(qubits, matrix, lay); return {};
        default: return {};
    }
}

// Empty when the group is wider than the kernels compiled here.
template <bool Diagonal>
std::pair<std::shared_ptr<const void>, Executor> prepare(std::span<const std::uint64_t> qubits, std::span<const Cf> matrix) {
    const Layout lay = layout(qubits);
    switch (lay.low.size()) {
        case 0: return by_high<0, Diagonal>(qubits, matrix, lay);
        case 1: return by_high<1, Diagonal>(qubits, matrix, lay);
        case 2: return by_high<2, Diagonal>(qubits, matrix, lay);
        default: return by_high<3, Diagonal>(qubits, matrix, lay);
    }
}

}  // namespace fma512

}  // namespace

PreparedDenseSingle::PreparedDenseSingle(std::span<const std::uint64_t> qubits, std::span<const std::complex<float>> matrix,
                                         bool diagonal)
    : qubits_(qubits.begin(), qubits.end()), matrix_(matrix.begin(), matrix.end()), diagonal_(diagonal) {
    if (vector_bits != 512) return;
    std::tie(fast_, apply_fast_) = diagonal ? fma512::prepare<true>(qubits, matrix) : fma512::prepare<false>(qubits, matrix);
    fast_min_size_ = fma512::kLanes << qubits.size();
}

void PreparedDenseSingle::apply(const SingleSpan& amplitudes) const {
    if (apply_fast_ && amplitudes.size >= fast_min_size_) return apply_fast_(fast_.get(), amplitudes);
    if (diagonal_)
        dense_any<float, true>(amplitudes.data, amplitudes.size, amplitudes.threaded, qubits_, matrix_);
    else
        dense_any<float, false>(amplitudes.data, amplitudes.size, amplitudes.threaded, qubits_, matrix_);
}

void apply_dense_single(const SingleSpan& amplitudes, std::span<const std::uint64_t> qubits,
                        std::span<const std::complex<float>> matrix, bool diagonal) {
    PreparedDenseSingle(qubits, matrix, diagonal).apply(amplitudes);
}

void apply_dense(const AmplitudeSpan& amplitudes, std::span<const std::uint64_t> qubits,
                 std::span<const Amplitude> matrix, bool diagonal) {
    if (diagonal)
        dense_any<double, true>(amplitudes.data, amplitudes.size, amplitudes.threaded, qubits, matrix);
    else
        dense_any<double, false>(amplitudes.data, amplitudes.size, amplitudes.threaded, qubits, matrix);
}

unsigned set_dense_vector_bits(unsigned bits) {
    vector_bits = std::min(bits >= 512 ? 512u : bits >= 256 ? 256u : bits >= 128 ? 128u : 64u, widest_supported());
    return vector_bits;
}

}  // namespace zel
