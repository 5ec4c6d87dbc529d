#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::mps {

using Complex = std::complex<double>;

/// A dense row-major matrix.
struct Matrix {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<Complex> data;

    Matrix() = default;
    Matrix(std::uint64_t r, std::uint64_t c) : rows(r), cols(c), data(r * c) {}
    Complex& operator()(std::uint64_t r, std::uint64_t c) { return data[r * cols + c]; }
    const Complex& operator()(std::uint64_t r, std::uint64_t c) const { return data[r * cols + c]; }
};

/// a·b through BLAS.
Matrix multiply(const Matrix& a, const Matrix& b);
/// conj(a)^T·b through BLAS.
Matrix adjoint_multiply(const Matrix& a, const Matrix& b);

/// The thin SVD m = u·diag(s)·vh, singular values descending, k = min(rows, cols) of them.
struct Svd {
    Matrix u;
    std::vector<double> s;
    Matrix vh;
};
/// Throws std::runtime_error when LAPACK fails to converge.
Svd svd(Matrix m);

/// m = q·r with orthonormal columns in q (rows x k) and r upper triangular (k x cols), k = min(rows, cols).
void qr(Matrix m, Matrix& q, Matrix& r);
/// m = l·q with orthonormal rows in q (k x cols) and l lower triangular (rows x k), k = min(rows, cols).
void lq(Matrix m, Matrix& l, Matrix& q);

/// Elements of zeroed slack kept past the end of every buffer handed to LAPACK for a rows x cols matrix.
/// OpenBLAS 0.3.21's complex kernels under LAPACK (zgemv's for Zen among them) read past the end of the
/// matrices they are given, up to about one column, and fault where an allocation ends at unmapped memory.
std::size_t lapack_slack(std::uint64_t rows, std::uint64_t cols);

/// The thread count the linear-algebra library runs at: pinned to 1 at first use, so that its results
/// never depend on the machine or on Zel's own thread setting.
int linear_algebra_threads();

}  // namespace zel::mps
