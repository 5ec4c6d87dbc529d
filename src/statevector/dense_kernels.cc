#include "statevector/dense_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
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
        parallel_for(count, body);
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

}  // namespace

void apply_dense_single(const SingleSpan& amplitudes, std::span<const std::uint64_t> qubits,
                        std::span<const std::complex<float>> matrix, bool diagonal) {
    if (diagonal)
        dense_any<float, true>(amplitudes.data, amplitudes.size, amplitudes.threaded, qubits, matrix);
    else
        dense_any<float, false>(amplitudes.data, amplitudes.size, amplitudes.threaded, qubits, matrix);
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
