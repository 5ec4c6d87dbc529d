#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/gate.h"
#include "circuit/ops/gate_matrix.h"
#include "circuit/state.h"

// In-place gate kernels of the state-vector engine. Qubits of one call are distinct and below n;
// nothing is checked here. Every kernel on a State splits its work through parallel_for.
namespace zel {

/// Amplitudes that a kernel updates as if they were a whole state of `size` entries: a State, or one
/// cache-sized block of it. `threaded` splits the work through parallel_for; otherwise the kernel
/// runs on the calling thread (the caller is already one of several threads sharing the state).
struct AmplitudeSpan {
    Amplitude* data;
    std::uint64_t size;
    bool threaded;
};

/// The whole state, split across the worker threads.
inline AmplitudeSpan whole_state(State& state) { return {state.amplitudes.data(), state.size(), true}; }

void apply_single(State& state, std::uint64_t q, Amplitude u00, Amplitude u01, Amplitude u10, Amplitude u11);
void apply_controlled_single(State& state, std::uint64_t control, std::uint64_t target, Amplitude u00,
                             Amplitude u01, Amplitude u10, Amplitude u11);
void apply_cx(State& state, std::uint64_t control, std::uint64_t target);
void apply_cy(State& state, std::uint64_t control, std::uint64_t target);
void apply_ch(State& state, std::uint64_t control, std::uint64_t target);
void apply_cphase(State& state, std::uint64_t a, std::uint64_t b, Amplitude phase);
void apply_swap(State& state, std::uint64_t a, std::uint64_t b);
void apply_ccx(State& state, std::uint64_t control1, std::uint64_t control2, std::uint64_t target);
void apply_cswap(State& state, std::uint64_t control, std::uint64_t a, std::uint64_t b);
/// A 2^k x 2^k row-major matrix on k qubits; local bit j is qubits[j].
void apply_matrix(State& state, std::span<const std::uint64_t> qubits, std::span<const Amplitude> matrix);

void apply_u(State& state, std::uint64_t q, double theta, double phi, double lam);
void apply_cu(State& state, std::uint64_t control, std::uint64_t target, double theta, double phi, double lam);

/// Limits the kernels' vectors to 128, 256 or 512 bits (by default the widest the CPU has: AVX2 for
/// 256, AVX-512F for 512) and returns the width now in use. Every width gives bit-identical results;
/// tests and benchmarks compare them.
unsigned set_vector_bits(unsigned bits);
/// The width set_vector_bits last chose.
unsigned current_vector_bits();

/// Applies one unitary record on the given (already mapped) qubits; other kinds change nothing.
void apply_gate(State& state, const Gate& gate, std::span<const std::uint64_t> qubits);

/// The same kernels on a span of amplitudes: each amplitude gets exactly the arithmetic it gets when
/// the span is part of a whole state.
void apply_single(const AmplitudeSpan& amplitudes, std::uint64_t q, Amplitude u00, Amplitude u01, Amplitude u10,
                  Amplitude u11);
void apply_matrix(const AmplitudeSpan& amplitudes, std::span<const std::uint64_t> qubits,
                  std::span<const Amplitude> matrix);
void apply_gate(const AmplitudeSpan& amplitudes, const Gate& gate, std::span<const std::uint64_t> qubits);

}  // namespace zel
