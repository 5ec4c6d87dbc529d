#pragma once

#include <complex>
#include <cstdint>
#include <span>

// The one kernel of single precision: a dense 2^k x 2^k matrix on k qubits (1 <= k <= 6) of a
// complex<float> state. Every gate of the single-precision mode, alone or fused, is such a matrix.
namespace zel {

/// Amplitudes in single precision that the kernel updates as a whole state of `size` entries;
/// `threaded` splits the work through parallel_for, otherwise it runs on the calling thread.
struct SingleSpan {
    std::complex<float>* data;
    std::uint64_t size;
    bool threaded;
};

/// Applies the row-major matrix, local bit j being qubits[j]. Vectors span consecutive roots (up to
/// 512 bits where the CPU has AVX-512F); every width does the same operations in the same order,
/// so each amplitude gets the same bits however the range is split.
void apply_dense_single(const SingleSpan& amplitudes, std::span<const std::uint64_t> qubits,
                        std::span<const std::complex<float>> matrix);

/// Limits the kernel's vectors to 64, 128, 256 or 512 bits and returns the width now in use.
unsigned set_single_vector_bits(unsigned bits);

}  // namespace zel
