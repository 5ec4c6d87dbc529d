#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "statevector/kernels.h"

// The dense kernel of the fast mode: a 2^k x 2^k matrix on k qubits (1 <= k <= 6). Every gate of the
// single-precision mode, alone or fused, is such a matrix, and so is every fused group of wide fusion.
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
/// so each amplitude gets the same bits however the range is split. `diagonal` promises that every
/// entry off the diagonal is zero: each amplitude is then one product, d * a, computed as 0 + d * a.
void apply_dense_single(const SingleSpan& amplitudes, std::span<const std::uint64_t> qubits,
                        std::span<const std::complex<float>> matrix, bool diagonal = false);

/// A matrix made ready once for apply_dense_single on many spans (the blocks of a sweep), which
/// then skip the kernel's set-up. The same bits as apply_dense_single.
class PreparedDenseSingle {
  public:
    PreparedDenseSingle(std::span<const std::uint64_t> qubits, std::span<const std::complex<float>> matrix,
                        bool diagonal = false);
    void apply(const SingleSpan& amplitudes) const;

  private:
    std::vector<std::uint64_t> qubits_;
    std::vector<std::complex<float>> matrix_;
    bool diagonal_;
    std::shared_ptr<const void> fast_;  // the FMA kernel's form, where the CPU and the group allow it
    void (*apply_fast_)(const void*, const SingleSpan&) = nullptr;
    std::uint64_t fast_min_size_ = 0;
};

/// The same in double precision.
void apply_dense(const AmplitudeSpan& amplitudes, std::span<const std::uint64_t> qubits,
                 std::span<const Amplitude> matrix, bool diagonal = false);

/// True when every entry off the diagonal of the square row-major matrix is zero.
template <class C>
bool is_diagonal(std::span<const C> matrix, std::uint64_t dim) {
    for (std::uint64_t r = 0; r < dim; ++r)
        for (std::uint64_t c = 0; c < dim; ++c)
            if (r != c && matrix[r * dim + c] != C{}) return false;
    return true;
}

/// Limits the kernel's vectors to 64 (float only), 128, 256 or 512 bits and returns the width now in
/// use. A vector never holds more amplitudes than the run of roots below the lowest qubit.
unsigned set_dense_vector_bits(unsigned bits);

}  // namespace zel
