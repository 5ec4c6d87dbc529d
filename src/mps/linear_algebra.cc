/*
 * Multiplies and factors dense row-major complex matrices by handing them to Fortran BLAS and
 * LAPACK, which read the same buffers as column-major transposes. Products therefore pass their
 * operands in swapped order, a QR is computed as an LQ and an LQ as a QR, and no data is
 * transposed in memory. The library is pinned to one thread before it is called. The
 * factorizations take their matrix by value because LAPACK overwrites it, pad the buffers before
 * passing pointers to them, ask for the workspace size, run, and turn a nonzero status into an
 * exception.
 */
#include "mps/linear_algebra.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

// The Fortran interfaces of BLAS and LAPACK (32-bit integers), with the hidden lengths of character
// arguments that gfortran passes last.
extern "C" {
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const zel::mps::Complex* alpha, const zel::mps::Complex* a, const int* lda, const zel::mps::Complex* b,
            const int* ldb, const zel::mps::Complex* beta, zel::mps::Complex* c, const int* ldc, std::size_t,
            std::size_t);
void zgesdd_(const char* jobz, const int* m, const int* n, zel::mps::Complex* a, const int* lda, double* s,
             zel::mps::Complex* u, const int* ldu, zel::mps::Complex* vt, const int* ldvt, zel::mps::Complex* work,
             const int* lwork, double* rwork, int* iwork, int* info, std::size_t);
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, zel::mps::Complex* a, const int* lda,
             double* s, zel::mps::Complex* u, const int* ldu, zel::mps::Complex* vt, const int* ldvt,
             zel::mps::Complex* work, const int* lwork, double* rwork, int* info, std::size_t, std::size_t);
void zgelqf_(const int* m, const int* n, zel::mps::Complex* a, const int* lda, zel::mps::Complex* tau,
             zel::mps::Complex* work, const int* lwork, int* info);
void zunglq_(const int* m, const int* n, const int* k, zel::mps::Complex* a, const int* lda,
             const zel::mps::Complex* tau, zel::mps::Complex* work, const int* lwork, int* info);
void zgeqrf_(const int* m, const int* n, zel::mps::Complex* a, const int* lda, zel::mps::Complex* tau,
             zel::mps::Complex* work, const int* lwork, int* info);
void zungqr_(const int* m, const int* n, const int* k, zel::mps::Complex* a, const int* lda,
             const zel::mps::Complex* tau, zel::mps::Complex* work, const int* lwork, int* info);
void openblas_set_num_threads(int threads);
}

namespace zel::mps {
namespace {

std::once_flag pinned;

// The setting is process-wide, and call_once makes concurrent first callers wait until it is in
// place.
void pin_threads() {
    // A BLAS that splits its sums over threads may round differently for another count.
    std::call_once(pinned, [] { openblas_set_num_threads(1); });
}

// A size of 0 becomes 1, as LAPACK rejects a leading dimension below 1; anything above 2147483647
// throws rather than wrapping to a negative int.
int dimension(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw std::length_error("mps: a tensor dimension exceeds the linear-algebra library's 32-bit indices");
    return static_cast<int>(std::max<std::uint64_t>(value, 1));
}

// The first resize may reallocate, so a buffer is padded before its data() is taken. Moving the
// vector keeps the slack, but a copy need not have it, which is why svd pads its saved matrix
// separately.
template <class T>
void pad(std::vector<T>& buffer, std::size_t extra) {
    const std::size_t size = buffer.size();
    buffer.resize(size + extra);  // value-initialised, so the slack reads as zeros
    buffer.resize(size);          // the capacity, and so the slack, stays
}

// LAPACK reports success as 0, an illegal argument as a negative number and a numerical failure as
// a positive one.
void check(int info, const char* routine) {
    if (info != 0) throw std::runtime_error(std::string("mps: LAPACK ") + routine + " failed (info " + std::to_string(info) + ")");
}

// The row-major m x n buffer is the column-major n x m transpose; every routine below works on that view.
template <class Query, class Run>
void with_workspace(std::size_t extra, const Query& query, const Run& run) {
    Complex size{};
    // An lwork of -1 asks for the size alone: the routine writes the best length into the real
    // part of work[0] and leaves the matrix untouched, so the same buffers serve the real run.
    int lwork = -1;
    query(&size, &lwork);
    lwork = std::max(1, static_cast<int>(size.real()));
    std::vector<Complex> work(static_cast<std::size_t>(lwork));
    pad(work, extra);
    run(work.data(), &lwork);
}

}  // namespace

// A 4 x 10 matrix gets 10 + 64 = 74 elements, the same count for complex, double and int buffers.
std::size_t lapack_slack(std::uint64_t rows, std::uint64_t cols) {
    return static_cast<std::size_t>(std::max(rows, cols)) + 64;
}

int linear_algebra_threads() {
    pin_threads();
    return 1;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    if (a.cols != b.rows) throw std::logic_error("mps: multiply of mismatched shapes");
    Matrix c(a.rows, b.cols);
    // An inner dimension of 0 makes the product all zeros, which the value-initialised c already
    // is.
    if (c.data.empty() || a.cols == 0) return c;
    pin_threads();
    const int m = dimension(a.rows), n = dimension(b.cols), k = dimension(a.cols);
    const Complex one{1.0, 0.0}, zero{};
    // The transpose of a·b is b^T·a^T, so b goes first. For 2 x 3 times 3 x 4, BLAS sees 4 x 3
    // times 3 x 2 and fills a 4 x 2, which read row-major is the 2 x 4 result.
    zgemm_("N", "N", &n, &m, &k, &one, b.data.data(), &n, a.data.data(), &k, &zero, c.data.data(), &n, 1, 1);
    return c;
}

Matrix adjoint_multiply(const Matrix& a, const Matrix& b) {
    if (a.rows != b.rows) throw std::logic_error("mps: adjoint_multiply of mismatched shapes");
    Matrix c(a.cols, b.cols);
    if (c.data.empty() || a.rows == 0) return c;
    pin_threads();
    const int m = dimension(a.cols), n = dimension(b.cols), k = dimension(a.rows);
    const Complex one{1.0, 0.0}, zero{};
    // The transposed result is b^T·conj(a). The buffer of a already reads as a^T, whose conjugate
    // transpose ("C") is conj(a), so nothing is conjugated beforehand; its leading dimension is
    // a's column count m.
    zgemm_("N", "C", &n, &m, &k, &one, b.data.data(), &n, a.data.data(), &m, &zero, c.data.data(), &n, 1, 1);
    return c;
}

Svd svd(Matrix m) {
    pin_threads();
    const std::uint64_t k64 = std::min(m.rows, m.cols);
    Svd result;
    result.u = Matrix(m.rows, k64);
    result.vh = Matrix(k64, m.cols);
    result.s.assign(k64, 0.0);
    if (k64 == 0) return result;
    // Column-major view: x = m^T is cols x rows, so x = U S V^H gives m = (V^H)^T S U^T, and the buffers
    // of V^H and U read row-major are m's u and vh.
    const int xm = dimension(m.cols), xn = dimension(m.rows), k = dimension(k64);
    const std::uint64_t mx = std::max(m.rows, m.cols);
    // The larger of zgesdd's two bounds for thin vectors: a 2 x 3 matrix needs max(30, 22) = 30.
    // The 5·k that zgesvd needs fits in it too.
    std::vector<double> rwork(std::max<std::uint64_t>(5 * k64 * k64 + 5 * k64, 2 * mx * k64 + 2 * k64 * k64 + k64));
    std::vector<int> iwork(8 * k64);
    const std::size_t extra = lapack_slack(m.rows, m.cols);
    // zgesdd destroys its input even when it fails to converge, so the retry needs an untouched
    // copy.
    Matrix saved = m;
    for (auto* buffer : {&m.data, &saved.data, &result.u.data, &result.vh.data}) pad(*buffer, extra);
    pad(result.s, extra);
    pad(rwork, extra);
    pad(iwork, extra);
    int info = 0;
    with_workspace(
        extra,
        [&](Complex* work, int* lwork) {
            zgesdd_("S", &xm, &xn, m.data.data(), &xm, result.s.data(), result.vh.data.data(), &xm,
                    result.u.data.data(), &k, work, lwork, rwork.data(), iwork.data(), &info, 1);
        },
        [&](Complex* work, int* lwork) {
            zgesdd_("S", &xm, &xn, m.data.data(), &xm, result.s.data(), result.vh.data.data(), &xm,
                    result.u.data.data(), &k, work, lwork, rwork.data(), iwork.data(), &info, 1);
        });
    // A negative info, meaning a bad argument, skips the retry and goes straight to the check.
    if (info > 0) {
        // The divide-and-conquer driver occasionally fails to converge where QR iteration does not.
        m = std::move(saved);
        info = 0;
        with_workspace(
            extra,
            [&](Complex* work, int* lwork) {
                zgesvd_("S", "S", &xm, &xn, m.data.data(), &xm, result.s.data(), result.vh.data.data(), &xm,
                        result.u.data.data(), &k, work, lwork, rwork.data(), &info, 1, 1);
            },
            [&](Complex* work, int* lwork) {
                zgesvd_("S", "S", &xm, &xn, m.data.data(), &xm, result.s.data(), result.vh.data.data(), &xm,
                        result.u.data.data(), &k, work, lwork, rwork.data(), &info, 1, 1);
            });
    }
    check(info, "zgesdd");
    return result;
}

void qr(Matrix m, Matrix& q, Matrix& r) {
    pin_threads();
    const std::uint64_t k64 = std::min(m.rows, m.cols);
    q = Matrix(m.rows, k64);
    r = Matrix(k64, m.cols);
    if (k64 == 0) return;
    // QR of m is LQ of its column-major view x = m^T (cols x rows).
    const int xm = dimension(m.cols), xn = dimension(m.rows), k = dimension(k64);
    std::vector<Complex> tau(k64);
    const std::size_t extra = lapack_slack(m.rows, m.cols);
    pad(m.data, extra);
    pad(tau, extra);
    int info = 0;
    with_workspace(extra, [&](Complex* work, int* lwork) { zgelqf_(&xm, &xn, m.data.data(), &xm, tau.data(), work, lwork, &info); },
                   [&](Complex* work, int* lwork) { zgelqf_(&xm, &xn, m.data.data(), &xm, tau.data(), work, lwork, &info); });
    check(info, "zgelqf");
    // L (cols x k, column-major, leading dimension cols) read row-major is r; its upper part is zero.
    for (std::uint64_t i = 0; i < k64; ++i)
        for (std::uint64_t j = i; j < m.cols; ++j) r(i, j) = m.data[i * m.cols + j];
    // r has to be taken out before this call, which overwrites L and the reflectors with the k
    // orthonormal rows of Q.
    with_workspace(extra, [&](Complex* work, int* lwork) { zunglq_(&k, &xn, &k, m.data.data(), &xm, tau.data(), work, lwork, &info); },
                   [&](Complex* work, int* lwork) { zunglq_(&k, &xn, &k, m.data.data(), &xm, tau.data(), work, lwork, &info); });
    check(info, "zunglq");
    // The stride is m.cols even where k is smaller: for a 2 x 4 matrix k is 2, yet row 1 of q
    // starts at element 4.
    for (std::uint64_t row = 0; row < m.rows; ++row)
        for (std::uint64_t c = 0; c < k64; ++c) q(row, c) = m.data[row * m.cols + c];
}

void lq(Matrix m, Matrix& l, Matrix& q) {
    pin_threads();
    const std::uint64_t k64 = std::min(m.rows, m.cols);
    l = Matrix(m.rows, k64);
    q = Matrix(k64, m.cols);
    if (k64 == 0) return;
    // LQ of m is QR of its column-major view x = m^T (cols x rows).
    const int xm = dimension(m.cols), xn = dimension(m.rows), k = dimension(k64);
    std::vector<Complex> tau(k64);
    const std::size_t extra = lapack_slack(m.rows, m.cols);
    pad(m.data, extra);
    pad(tau, extra);
    int info = 0;
    with_workspace(extra, [&](Complex* work, int* lwork) { zgeqrf_(&xm, &xn, m.data.data(), &xm, tau.data(), work, lwork, &info); },
                   [&](Complex* work, int* lwork) { zgeqrf_(&xm, &xn, m.data.data(), &xm, tau.data(), work, lwork, &info); });
    check(info, "zgeqrf");
    // Past row k the column limit stays at k - 1, so in a 4 x 2 matrix rows 1 to 3 fill both
    // columns. Beyond the diagonal the buffer holds zgeqrf's reflectors, not zeros, so those
    // entries are not copied and l keeps its initial zeros there.
    for (std::uint64_t j = 0; j < m.rows; ++j)
        for (std::uint64_t i = 0; i <= std::min(j, k64 - 1); ++i) l(j, i) = m.data[j * m.cols + i];
    with_workspace(extra, [&](Complex* work, int* lwork) { zungqr_(&xm, &k, &k, m.data.data(), &xm, tau.data(), work, lwork, &info); },
                   [&](Complex* work, int* lwork) { zungqr_(&xm, &k, &k, m.data.data(), &xm, tau.data(), work, lwork, &info); });
    check(info, "zungqr");
    // The k columns of Q have the full length m.cols and lie one after another, so they are the
    // rows of q as they stand.
    std::copy(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(k64 * m.cols), q.data.begin());
}

}  // namespace zel::mps
