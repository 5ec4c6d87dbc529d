/*
 * Applies a dense matrix on one to six qubits to single-precision amplitudes, with vectors of one
 * to eight complex numbers. apply_dense_single turns the qubit count into a template argument;
 * dense then computes the index offsets, picks a vector width and spreads the matrix entries over
 * vectors of that width. The work is split over roots, the indices whose gate qubits are all zero.
 * Each range runs its aligned middle with wide vectors and its ragged ends one root at a time,
 * through dense_roots in every case.
 */
#include "statevector/single_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "statevector/executor.h"
#include "statevector/index_roots.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // see ZEL_INLINE

namespace zel {
namespace {

using Cf = std::complex<float>;

// The four sizes hold 1, 2, 4 and 8 complex numbers, real and imaginary parts alternating.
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
ZEL_INLINE F16 swap_pairs(F16 a) {
    return __builtin_shuffle(a, I16{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14});
}

// A matrix entry across a vector: (re, re, ...) and (-im, im, ...), so that re*a + im*swapped(a)
// is the textbook complex product in every lane pair.
template <class V>
struct Entry {
    // For an amplitude (a, b) the two products add up to (re*a - im*b, re*b + im*a).
    V re;
    V im;
};

// A 64-byte-aligned array of entries (std::vector would not align vector types given as template
// arguments, whose alignment attribute is dropped).
template <class V>
struct Entries {
    struct Free {
        // Memory from the aligned form of operator new must be released with the same alignment,
        // which the default deleter would not pass.
        void operator()(Entry<V>* p) const { ::operator delete(p, std::align_val_t{64}); }
    };
    std::unique_ptr<Entry<V>[], Free> storage;
    Entry<V>& operator[](std::size_t i) { return storage[i]; }
    const Entry<V>* data() const { return storage.get(); }
};

template <class V>
Entries<V> entries(std::span<const Cf> matrix) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(float);
    Entries<V> out{std::unique_ptr<Entry<V>[], typename Entries<V>::Free>(
        static_cast<Entry<V>*>(::operator new(matrix.size() * sizeof(Entry<V>), std::align_val_t{64})))};
    for (std::size_t l = 0; l < matrix.size(); ++l)
        for (std::size_t i = 0; i < lanes; i += 2) {
            // Each matrix entry is repeated in all lane pairs, because one vector covers the same
            // matrix column for several roots.
            out[l].re[i] = matrix[l].real();
            out[l].re[i + 1] = matrix[l].real();
            out[l].im[i] = -matrix[l].imag();
            out[l].im[i + 1] = matrix[l].imag();
        }
    return out;
}

// Roots first, first + step, ... below stop, each vector covering `step` consecutive roots (which
// are consecutive indices, as step is at most 2^lowest qubit).
template <class V, std::size_t K>
__attribute__((always_inline)) inline void dense_roots(Cf* amp, const Entry<V>* m, const std::uint64_t* off,
                                                       const RootMap<K>& roots, std::uint64_t first,
                                                       std::uint64_t stop) {
    constexpr std::size_t dim = std::size_t{1} << K;
    constexpr std::uint64_t step = sizeof(V) / sizeof(Cf);
    for (std::uint64_t r = first; r < stop; r += step) {
        Cf* base = amp + roots.expand(r);
        // All inputs are read before the first row is written, since the results go back to the
        // same places.
        V in[dim];
        V sw[dim];
        for (std::size_t c = 0; c < dim; ++c) {
            // memcpy loads without requiring the address to be aligned to the vector, and compiles
            // to a plain load.
            std::memcpy(&in[c], static_cast<const void*>(base + off[c]), sizeof(V));
            sw[c] = swap_pairs(in[c]);
        }
        for (std::size_t row = 0; row < dim; ++row) {
            V sum = {};
            const Entry<V>* e = m + row * dim;
            for (std::size_t c = 0; c < dim; ++c) sum = sum + (e[c].re * in[c] + e[c].im * sw[c]);
            std::memcpy(static_cast<void*>(base + off[row]), &sum, sizeof(V));
        }
    }
}

template <std::size_t K>
void narrow(Cf* amp, const Entry<F2>* m, const std::uint64_t* off, const RootMap<K>& roots, std::uint64_t first,
            std::uint64_t stop) {
    dense_roots<F2, K>(amp, m, off, roots, first, stop);
}
template <std::size_t K>
void sse(Cf* amp, const Entry<F4>* m, const std::uint64_t* off, const RootMap<K>& roots, std::uint64_t first,
         std::uint64_t stop) {
    dense_roots<F4, K>(amp, m, off, roots, first, stop);
}
template <std::size_t K>
__attribute__((target("avx2"))) void avx(Cf* amp, const Entry<F8>* m, const std::uint64_t* off,
                                         const RootMap<K>& roots, std::uint64_t first, std::uint64_t stop) {
    dense_roots<F8, K>(amp, m, off, roots, first, stop);
}
template <std::size_t K>
__attribute__((target("avx512f"))) void avx512(Cf* amp, const Entry<F16>* m, const std::uint64_t* off,
                                               const RootMap<K>& roots, std::uint64_t first, std::uint64_t stop) {
    dense_roots<F16, K>(amp, m, off, roots, first, stop);
}

unsigned widest_supported() {
    // Tested from widest to narrowest, so the first match is the best one.
    if (__builtin_cpu_supports("avx512f")) return 512;
    if (__builtin_cpu_supports("avx2")) return 256;
    return 128;
}
unsigned vector_bits = widest_supported();

template <std::size_t K>
void dense(const SingleSpan& s, std::span<const std::uint64_t> qubits, std::span<const Cf> matrix) {
    constexpr std::size_t dim = std::size_t{1} << K;
    std::array<std::uint64_t, K> sorted;
    std::copy(qubits.begin(), qubits.end(), sorted.begin());
    const RootMap<K> roots(sorted);
    std::array<std::uint64_t, dim> off{};
    for (std::size_t l = 0; l < dim; ++l)
        for (std::size_t j = 0; j < K; ++j)
            if ((l >> j) & 1) off[l] |= std::uint64_t{1} << qubits[j];
    // Complex amplitudes per vector: at most the run of consecutive roots below the lowest qubit.
    const std::uint64_t run = std::uint64_t{1} << std::min<std::uint64_t>(roots.positions[0], 3);
    const std::uint64_t width = std::min<std::uint64_t>(run, vector_bits / 64);
    // Built at any width, as the ends of a range always need it; the wider tables are filled only
    // for the width in use.
    const auto m1 = entries<F2>(matrix);
    Entries<F4> m2;
    Entries<F8> m4;
    Entries<F16> m8;
    if (width == 2) m2 = entries<F4>(matrix);
    if (width == 4) m4 = entries<F8>(matrix);
    if (width == 8) m8 = entries<F16>(matrix);
    Cf* amp = s.data;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        // A wide vector must start at a multiple of width, or it would cross a gap between runs.
        // With width 4, roots 5 to 13 split into 5-7, 8-11 and 12-13. A range too short to hold a
        // multiple goes wholly to the first narrow call.
        const std::uint64_t head = std::min(end, (begin + width - 1) / width * width);
        const std::uint64_t tail = std::max(head, end / width * width);
        narrow<K>(amp, m1.data(), off.data(), roots, begin, head);
        switch (width) {
            case 8: avx512<K>(amp, m8.data(), off.data(), roots, head, tail); break;
            case 4: avx<K>(amp, m4.data(), off.data(), roots, head, tail); break;
            case 2: sse<K>(amp, m2.data(), off.data(), roots, head, tail); break;
            default: narrow<K>(amp, m1.data(), off.data(), roots, head, tail);
        }
        narrow<K>(amp, m1.data(), off.data(), roots, tail, end);
    };
    // Each root stands for 2^K amplitudes, so the count is the size divided by that.
    const std::uint64_t count = s.size >> K;
    if (s.threaded)
        parallel_for(count, body);
    else if (count != 0)
        body(0, count);
}

}  // namespace

void apply_dense_single(const SingleSpan& amplitudes, std::span<const std::uint64_t> qubits,
                        std::span<const std::complex<float>> matrix) {
    // Fixing K at compile time gives the inner loops constant bounds. Any other count, zero
    // included, leaves the amplitudes unchanged.
    switch (qubits.size()) {
        case 1: return dense<1>(amplitudes, qubits, matrix);
        case 2: return dense<2>(amplitudes, qubits, matrix);
        case 3: return dense<3>(amplitudes, qubits, matrix);
        case 4: return dense<4>(amplitudes, qubits, matrix);
        case 5: return dense<5>(amplitudes, qubits, matrix);
        case 6: return dense<6>(amplitudes, qubits, matrix);
        default: return;
    }
}

unsigned set_single_vector_bits(unsigned bits) {
    // Rounds the request down to a supported step and caps it at what the processor offers: 300
    // becomes 256 at most, and anything under 128 becomes 64, which forces one root at a time. The
    // return value is the width now in force, used from the next dense call on.
    vector_bits = std::min(bits >= 512 ? 512u : bits >= 256 ? 256u : bits >= 128 ? 128u : 64u, widest_supported());
    return vector_bits;
}

}  // namespace zel
