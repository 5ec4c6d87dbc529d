/*
 * Applies to one rank's slice what is left of a gate once some of its qubits are fixed by the rank
 * number. The updates work in place through parallel_for, with complex products spelled out in mul
 * so that rounding and zero signs follow one formula. Only apply_diagonal_without_partner involves
 * other ranks: it scans its slice, lets the ranks agree, and then either multiplies or leaves the
 * amplitudes untouched.
 */
#include "distributed/global_control.h"

#include <cmath>
#include <utility>

#include "statevector/executor.h"

namespace zel {
namespace {

// Calls f(i, j) for every pair (i, i + 2^target) with bit target of i clear.
template <class F>
void for_each_pair(State& slice, std::uint64_t target, const F& f) {
    // An index with the target bit set is skipped and reached through its lower partner, so a pair
    // is handled once even if its members fall in different ranges. Target 1 in a slice of 8 gives
    // (0,2), (1,3), (4,6), (5,7). The target must be a local position, or i | mask would pass the
    // end.
    const std::uint64_t mask = std::uint64_t{1} << target;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i)
            if (!(i & mask)) f(i, i | mask);
    };
    parallel_for(slice.size(), body);
}

inline Amplitude mul(Amplitude a, Amplitude b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The diagonal entry of the single-qubit kernel's matrix for a diagonal kind, row `bit`.
Amplitude diagonal_entry(const Gate& gate, std::uint64_t bit) {
    // Apart from rz, these gates have 1 in row 0; rz turns both rows, by opposite half angles, in
    // the default case below.
    if (bit == 0 && gate.kind != GateKind::rz) return {1.0, 0.0};
    const double s = inverse_sqrt2();
    switch (gate.kind) {
        case GateKind::z: return {-1.0, 0.0};
        case GateKind::s: return {0.0, 1.0};
        case GateKind::sdg: return {0.0, -1.0};
        case GateKind::t: return {s, s};
        case GateKind::tdg: return {s, -s};
        default: {
            const double c = std::cos(gate.params[0] * 0.5);
            const double sn = std::sin(gate.params[0] * 0.5);
            return bit == 0 ? Amplitude{c, -sn} : Amplitude{c, sn};
        }
    }
}

bool is_negative_zero(double x) { return x == 0.0 && std::signbit(x); }

}  // namespace

bool apply_diagonal_without_partner(State& slice, const Gate& gate, std::uint64_t bit, const Communicator& comm) {
    const Amplitude u = diagonal_entry(gate, bit);
    Amplitude* amp = slice.amplitudes.data();
    std::uint64_t needs_partner = 0;
    for (std::uint64_t i = 0; i < slice.size() && !needs_partner; ++i) {
        const Amplitude p = mul(u, amp[i]);
        // Adding a zero of positive sign turns −0 into +0, so a −0 product would differ in its
        // sign bit. It arises easily: z on a zero amplitude gives the real part −0 − 0 = −0.
        needs_partner = !std::isfinite(amp[i].real()) || !std::isfinite(amp[i].imag()) ||
                        is_negative_zero(p.real()) || is_negative_zero(p.imag());
    }
    // Each rank must get here, even if its own scan stopped early; the shared maximum makes them
    // all take the same branch.
    comm.max_over_ranks(&needs_partner, 1);
    if (needs_partner) return false;
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) amp[i] = mul(u, amp[i]);
    };
    parallel_for(slice.size(), body);
    return true;
}

void flip_pairs(State& slice, std::uint64_t target) {
    Amplitude* amp = slice.amplitudes.data();
    for_each_pair(slice, target, [&](std::uint64_t i, std::uint64_t j) { std::swap(amp[i], amp[j]); });
}

void apply_y_of_cy(State& slice, std::uint64_t target) {
    Amplitude* amp = slice.amplitudes.data();
    const Amplitude minus_i{0.0, -1.0};
    const Amplitude plus_i{0.0, 1.0};
    for_each_pair(slice, target, [&](std::uint64_t i, std::uint64_t j) {
        // Both old values are copied first, since writing amp[i] destroys an input of amp[j].
        const Amplitude a0 = amp[i];
        const Amplitude a1 = amp[j];
        amp[i] = mul(minus_i, a1);
        amp[j] = mul(plus_i, a0);
    });
}

void apply_h_of_ch(State& slice, std::uint64_t target) {
    Amplitude* amp = slice.amplitudes.data();
    const double s = inverse_sqrt2();
    for_each_pair(slice, target, [&](std::uint64_t i, std::uint64_t j) {
        const Amplitude a0 = amp[i];
        const Amplitude a1 = amp[j];
        amp[i] = {s * (a0.real() + a1.real()), s * (a0.imag() + a1.imag())};
        amp[j] = {s * (a0.real() - a1.real()), s * (a0.imag() - a1.imag())};
    });
}

void apply_phase_where(State& slice, std::uint64_t mask, Amplitude phase) {
    Amplitude* amp = slice.amplitudes.data();
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        // Mask 5 (101) in a slice of 8 selects indices 5 and 7.
        for (std::uint64_t i = begin; i < end; ++i)
            if ((i & mask) == mask) amp[i] = mul(amp[i], phase);
    };
    parallel_for(slice.size(), body);
}

}  // namespace zel
