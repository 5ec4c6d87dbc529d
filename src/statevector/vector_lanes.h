#pragma once

#include <complex>
#include <cstdint>

// Complex numbers in SIMD lanes for the gate kernels. The 128-bit forms hold one amplitude (re, im)
// and need only baseline x86-64 (SSE2); the 256-bit forms hold two and are compiled for AVX2, the
// 512-bit forms hold four and are compiled for AVX-512F, each to be called only where the CPU has
// it. All do the textbook arithmetic in the same order, lane by lane, so they give the same bits.
namespace zel::lanes {

using Amplitude = std::complex<double>;

// Complex arithmetic spelled out: (a+bi)(c+di) = (ac-bd) + (ad+bc)i with no NaN/inf recovery, so
// results are the same bit for bit on every build.
inline Amplitude mul(Amplitude a, Amplitude b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline Amplitude add(Amplitude a, Amplitude b) { return {a.real() + b.real(), a.imag() + b.imag()}; }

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

typedef double Quad __attribute__((vector_size(32)));
typedef long long QuadIndex __attribute__((vector_size(32)));

/// Two entries side by side: lane pair 0 holds a, lane pair 1 holds b.
struct WideEntry {
    Quad re;
    Quad im;
    WideEntry() = default;
    WideEntry(Amplitude a, Amplitude b)
        : re{a.real(), a.real(), b.real(), b.real()}, im{-a.imag(), a.imag(), -b.imag(), b.imag()} {}
};

#define ZEL_WIDE __attribute__((target("avx2")))

ZEL_WIDE inline Quad load_wide(const Amplitude* p) {
    Quad v;
    __builtin_memcpy(&v, static_cast<const void*>(p), sizeof v);
    return v;
}
ZEL_WIDE inline void store_wide(Amplitude* p, Quad v) { __builtin_memcpy(static_cast<void*>(p), &v, sizeof v); }
ZEL_WIDE inline Quad swapped_wide(Quad a) { return __builtin_shuffle(a, QuadIndex{1, 0, 3, 2}); }
ZEL_WIDE inline Quad times_wide(const WideEntry& u, Quad a, Quad a_swapped) { return u.re * a + u.im * a_swapped; }

typedef double Octet __attribute__((vector_size(64)));
typedef long long OctetIndex __attribute__((vector_size(64)));

/// Four entries side by side, lane pair j holding entry j.
struct WidestEntry {
    Octet re;
    Octet im;
    WidestEntry() = default;
    WidestEntry(Amplitude a, Amplitude b, Amplitude c, Amplitude d)
        : re{a.real(), a.real(), b.real(), b.real(), c.real(), c.real(), d.real(), d.real()},
          im{-a.imag(), a.imag(), -b.imag(), b.imag(), -c.imag(), c.imag(), -d.imag(), d.imag()} {}
};

#define ZEL_WIDEST __attribute__((target("avx512f")))

ZEL_WIDEST inline Octet load_widest(const Amplitude* p) {
    Octet v;
    __builtin_memcpy(&v, static_cast<const void*>(p), sizeof v);
    return v;
}
ZEL_WIDEST inline void store_widest(Amplitude* p, Octet v) {
    __builtin_memcpy(static_cast<void*>(p), &v, sizeof v);
}
ZEL_WIDEST inline Octet swapped_widest(Octet a) { return __builtin_shuffle(a, OctetIndex{1, 0, 3, 2, 5, 4, 7, 6}); }
ZEL_WIDEST inline Octet times_widest(const WidestEntry& u, Octet a, Octet a_swapped) {
    return u.re * a + u.im * a_swapped;
}

}  // namespace zel::lanes
