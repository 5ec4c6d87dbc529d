/*
 * Simulates a qubit register as a chain of site tensors, one per qubit, with element (l, s, r) at
 * data[(l * 2 + s) * right + r]. Sites left of center_ are left-orthonormal and those right of it
 * right-orthonormal, so that norms, truncations and expectation values can be read locally;
 * move_center shifts that point without changing the state. A gate on several qubits swaps them
 * next to each other, merges their sites, multiplies, and splits the block again by SVD, where
 * kept decides how much of a bond survives. Amplitudes come from contracting the chain, and
 * to_bytes and from_bytes store and restore it.
 */
#include "mps/mps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string_view>

namespace zel {
namespace {

using mps::Complex;
using mps::Matrix;

// Singular values below this fraction of the norm are rounding noise of an exact rank drop.
constexpr double kExactFloor = 1e-28;

Complex times(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Within 3 bits, 1 (001) becomes 4 (100) and 6 (110) becomes 3 (011). Bits at width and above are
// dropped.
std::uint64_t reverse_bits(std::uint64_t value, std::uint64_t width) {
    std::uint64_t result = 0;
    for (std::uint64_t j = 0; j < width; ++j) result |= ((value >> j) & 1) << (width - 1 - j);
    return result;
}

// Moves the buffer out instead of copying it: the site keeps left and right but has no data until
// a new tensor is stored in it. rows * cols must equal the element count.
Matrix as_matrix(SiteTensor& site, std::uint64_t rows, std::uint64_t cols) {
    Matrix m;
    m.rows = rows;
    m.cols = cols;
    m.data = std::move(site.data);
    return m;
}

SiteTensor as_site(Matrix&& m, std::uint64_t left, std::uint64_t right) {
    SiteTensor site;
    site.left = left;
    site.right = right;
    site.data = std::move(m.data);
    return site;
}

// Exchanges the indices 01 and 10. It is its own inverse, and reversing the bit order leaves it
// unchanged.
constexpr std::array<Complex, 16> kSwap = {
    Complex{1, 0}, {}, {}, {}, {}, {}, Complex{1, 0}, {}, {}, Complex{1, 0}, {}, {}, {}, {}, {}, Complex{1, 0}};

}  // namespace

MPS::MPS(std::uint64_t n_qubits, TruncationOptions options) : options_(options) {
    if (n_qubits == 0) throw std::invalid_argument("mps: a matrix-product state needs at least one qubit");
    // The negated form also refuses NaN, for which the comparisons are false.
    if (!(options.truncation_threshold >= 0.0 && options.truncation_threshold < 1.0))
        throw std::invalid_argument("mps: truncation_threshold must be in [0, 1)");
    sites_.resize(n_qubits);
    // Two elements per site fit bonds of 1, and unit vectors are orthonormal from either side, so
    // this product state is valid with the center on any site.
    for (SiteTensor& site : sites_) site.data = {Complex{1.0, 0.0}, Complex{}};
}

// A unitary on the physical index keeps the site's orthonormality and its bonds, so the center
// need not move and nothing is truncated. With a non-unitary m that holds at the center alone.
void MPS::apply_single(std::uint64_t site, std::span<const Complex> m) {
    SiteTensor& t = sites_[site];
    for (std::uint64_t l = 0; l < t.left; ++l) {
        Complex* a0 = t.data.data() + (l * 2) * t.right;
        Complex* a1 = a0 + t.right;
        for (std::uint64_t r = 0; r < t.right; ++r) {
            const Complex x = a0[r], y = a1[r];
            a0[r] = times(m[0], x) + times(m[1], y);
            a1[r] = times(m[2], x) + times(m[3], y);
        }
    }
}

void MPS::apply(std::span<const std::uint64_t> qubits, std::span<const Complex> matrix) {
    const std::uint64_t k = qubits.size();
    // Testing k first keeps the shift by 2 * k below 64.
    if (k >= 32 || matrix.size() != (std::uint64_t{1} << (2 * k)))
        throw std::invalid_argument("mps: a gate on k qubits needs a 2^k x 2^k matrix");
    for (std::uint64_t j = 0; j < k; ++j) {
        if (qubits[j] >= n_qubits()) throw std::out_of_range("mps: gate qubit out of range");
        for (std::uint64_t i = 0; i < j; ++i)
            if (qubits[i] == qubits[j]) throw std::invalid_argument("mps: a gate names a qubit twice");
    }
    if (k == 0) {
        // A factor on one tensor scales the whole state, and the center is the tensor that need
        // not be orthonormal.
        for (Complex& x : sites_[center_].data) x = times(matrix[0], x);
        return;
    }
    if (k == 1) return apply_single(qubits[0], matrix);
    std::vector<std::uint64_t> order(k);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return qubits[a] < qubits[b]; });
    // Swaps bring the qubits next to the lowest one, in ascending order; they are undone afterwards, so
    // qubit q stays on site q between gates.
    const std::uint64_t first = qubits[order[0]];
    // For qubits {5, 2, 9}, order is {1, 0, 2} and first is 2: swaps at 4 and 3 bring qubit 5 to
    // site 3, then swaps at 8 down to 4 bring qubit 9 to site 4. The swaps for operand j stay at
    // site first + j or above, so they leave the qubits already gathered alone.
    std::vector<std::uint64_t> swaps;
    for (std::uint64_t j = 1; j < k; ++j)
        for (std::uint64_t s = qubits[order[j]]; s > first + j; --s) {
            apply_contiguous(s - 1, 2, kSwap);
            swaps.push_back(s - 1);
        }
    std::vector<std::uint64_t> rank(k);
    for (std::uint64_t j = 0; j < k; ++j) rank[order[j]] = j;
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<std::uint64_t> local(dim);  // window index -> gate index
    // With qubits {5, 2, 9}, rank is {1, 0, 2}, so window index 1, the lowest site, maps to gate
    // index 2, the bit of the second operand.
    for (std::uint64_t w = 0; w < dim; ++w)
        for (std::uint64_t j = 0; j < k; ++j) local[w] |= ((w >> rank[j]) & 1) << j;
    std::vector<Complex> permuted(dim * dim);
    for (std::uint64_t r = 0; r < dim; ++r)
        for (std::uint64_t c = 0; c < dim; ++c) permuted[r * dim + c] = matrix[local[r] * dim + local[c]];
    apply_contiguous(first, k, permuted);
    // A swap also shifts the qubit it passes, so the last one has to be undone first.
    for (auto s = swaps.rbegin(); s != swaps.rend(); ++s) apply_contiguous(*s, 2, kSwap);
}

void MPS::move_center(std::uint64_t site) {
    if (site >= n_qubits()) throw std::out_of_range("mps: site out of range");
    while (center_ < site) {
        SiteTensor& here = sites_[center_];
        SiteTensor& next = sites_[center_ + 1];
        const std::uint64_t left = here.left, right = here.right;
        Matrix q, r;
        mps::qr(as_matrix(here, 2 * left, right), q, r);
        // k is min(2 * left, right), so moving the center can shrink a bond but not grow it.
        // Multiplying r into the neighbour keeps the product of the two tensors the same.
        const std::uint64_t k = q.cols;
        here = as_site(std::move(q), left, k);
        Matrix moved = mps::multiply(r, as_matrix(next, right, 2 * next.right));
        next = as_site(std::move(moved), k, next.right);
        ++center_;
    }
    while (center_ > site) {
        SiteTensor& here = sites_[center_];
        SiteTensor& previous = sites_[center_ - 1];
        const std::uint64_t left = here.left, right = here.right;
        Matrix l, q;
        mps::lq(as_matrix(here, left, 2 * right), l, q);
        const std::uint64_t k = q.rows;
        here = as_site(std::move(q), k, right);
        Matrix moved = mps::multiply(as_matrix(previous, 2 * previous.left, left), l);
        previous = as_site(std::move(moved), previous.left, k);
        --center_;
    }
}

// With the center on the qubit, the rest of the chain contributes identities, so this tensor's
// squared entries give the two weights. They add up to the state's squared norm, which is not
// forced to 1.
std::pair<double, double> MPS::outcome_weights(std::uint64_t qubit) {
    move_center(qubit);
    const SiteTensor& t = sites_[qubit];
    double p0 = 0.0, p1 = 0.0;
    for (std::uint64_t l = 0; l < t.left; ++l)
        for (std::uint64_t r = 0; r < t.right; ++r) {
            p0 += std::norm(t.data[(l * 2) * t.right + r]);
            p1 += std::norm(t.data[(l * 2 + 1) * t.right + r]);
        }
    return {p0, p1};
}

// weight is meant to be what outcome_weights gave for outcome; dividing by its root then brings
// the norm to 1. A weight of 0 zeroes the whole state instead of dividing by zero. The bonds keep
// their sizes here.
void MPS::collapse(std::uint64_t qubit, int outcome, double weight) {
    move_center(qubit);
    SiteTensor& t = sites_[qubit];
    const double scale = weight > 0.0 ? 1.0 / std::sqrt(weight) : 0.0;
    for (std::uint64_t l = 0; l < t.left; ++l)
        for (std::uint64_t s = 0; s < 2; ++s)
            for (std::uint64_t r = 0; r < t.right; ++r) {
                Complex& x = t.data[(l * 2 + s) * t.right + r];
                x = static_cast<int>(s) == outcome ? x * scale : Complex{};
            }
}

std::uint64_t MPS::kept(std::vector<double>& s) {
    double total = 0.0;
    for (double x : s) total += x * x;
    // An all-zero or NaN spectrum still leaves a bond of 1, since a tensor may not have an empty
    // side.
    if (!(total > 0.0)) return 1;
    // tail[i]: the weight of values i.. , summed from the smallest up.
    std::vector<double> tail(s.size() + 1, 0.0);
    for (std::uint64_t i = s.size(); i-- > 0;) tail[i] = tail[i + 1] + s[i] * s[i];
    // The floor compares squares, so it removes values up to 1e-14 of the norm, even with no
    // limits set. A max_bond_dimension of 0 means no cap.
    std::uint64_t keep = s.size();
    while (keep > 1 && s[keep - 1] * s[keep - 1] <= kExactFloor * total) --keep;
    if (options_.max_bond_dimension != 0) keep = std::min(keep, options_.max_bond_dimension);
    if (options_.truncation_threshold > 0.0)
        while (keep > 1 && tail[keep - 1] / total <= options_.truncation_threshold) --keep;
    const double dropped = tail[keep] / total;
    if (dropped > 0.0) {
        discarded_weight_ += dropped;
        fidelity_estimate_ *= 1.0 - dropped;
        ++truncations_;
        const double scale = std::sqrt(total / (total - tail[keep]));
        for (std::uint64_t i = 0; i < keep; ++i) s[i] *= scale;
    }
    return keep;
}

void MPS::apply_contiguous(std::uint64_t first, std::uint64_t k, std::span<const Complex> matrix) {
    const std::uint64_t last = first + k - 1;
    // The center must lie in the window: then everything outside is orthonormal and the singular
    // values found below are those of the whole state, so dropping the smallest loses the least.
    if (center_ < first) move_center(first);
    if (center_ > last) move_center(last);
    // theta holds (left, physical bits with site `first` most significant, right).
    const std::uint64_t left = sites_[first].left;
    Matrix theta = as_matrix(sites_[first], 2 * left, sites_[first].right);
    for (std::uint64_t j = 1; j < k; ++j) {
        SiteTensor& site = sites_[first + j];
        // In row-major order a rows x (2 * right) product can be relabelled (2 * rows) x right
        // without moving an element; the new site's bit becomes the lowest row bit.
        Matrix grown = mps::multiply(theta, as_matrix(site, site.left, 2 * site.right));
        theta = Matrix(grown.rows * 2, site.right);
        theta.data = std::move(grown.data);
    }
    const std::uint64_t right = sites_[last].right;
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<Complex> g(dim * dim);  // in theta's bit order
    // A gate index has site first in its lowest bit, theta in its highest: for k = 2, theta's row
    // 1 is gate row 2.
    for (std::uint64_t r = 0; r < dim; ++r)
        for (std::uint64_t c = 0; c < dim; ++c) g[r * dim + c] = matrix[reverse_bits(r, k) * dim + reverse_bits(c, k)];
    std::vector<Complex> out(theta.data.size());
    for (std::uint64_t l = 0; l < left; ++l) {
        const Complex* in = theta.data.data() + l * dim * right;
        Complex* to = out.data() + l * dim * right;
        for (std::uint64_t r = 0; r < dim; ++r)
            for (std::uint64_t c = 0; c < dim; ++c) {
                const Complex entry = g[r * dim + c];
                if (entry == Complex{}) continue;
                const Complex* x = in + c * right;
                Complex* y = to + r * right;
                for (std::uint64_t b = 0; b < right; ++b) y[b] += times(entry, x[b]);
            }
    }
    // Split off one site at a time from the left; the center ends on the last site.
    std::uint64_t bond = left;
    std::uint64_t rest = dim * right;
    for (std::uint64_t j = 0; j + 1 < k; ++j) {
        // With k = 2, left 3 and right 5, rest goes from 20 to 10, the SVD gets a 6 x 10 matrix,
        // and out ends as keep x 10, the last site's (keep, 2, 5).
        rest /= 2;
        Matrix m(bond * 2, rest);
        m.data = std::move(out);
        mps::Svd split = mps::svd(std::move(m));
        // kept rescales split.s, so it must run before the products with split.vh below.
        const std::uint64_t keep = kept(split.s);
        Matrix u(bond * 2, keep);
        for (std::uint64_t row = 0; row < u.rows; ++row)
            std::copy_n(split.u.data.data() + row * split.u.cols, keep, u.data.data() + row * keep);
        sites_[first + j] = as_site(std::move(u), bond, keep);
        out.assign(keep * rest, Complex{});
        for (std::uint64_t row = 0; row < keep; ++row)
            for (std::uint64_t c = 0; c < rest; ++c) out[row * rest + c] = split.vh(row, c) * split.s[row];
        bond = keep;
    }
    SiteTensor& end = sites_[last];
    end.left = bond;
    end.right = right;
    end.data = std::move(out);
    center_ = last;
}

std::vector<std::uint64_t> MPS::bond_dimensions() const {
    std::vector<std::uint64_t> bonds;
    for (std::uint64_t i = 0; i + 1 < n_qubits(); ++i) bonds.push_back(sites_[i].right);
    return bonds;
}

// Multiplies the matrices picked by the bits from left to right into a row vector, so the work
// grows linearly with the number of sites and orthonormality is not needed. The last right bond is
// 1, which leaves one element.
Complex MPS::amplitude(std::span<const std::uint8_t> bits) const {
    if (bits.size() != n_qubits())
        throw std::invalid_argument("mps: amplitude takes one bit per qubit (" + std::to_string(n_qubits()) +
                                    "), got " + std::to_string(bits.size()));
    std::vector<Complex> v{Complex{1.0, 0.0}};
    for (std::uint64_t i = 0; i < n_qubits(); ++i) {
        if (bits[i] > 1) throw std::invalid_argument("mps: amplitude bits must be 0 or 1");
        const SiteTensor& t = sites_[i];
        std::vector<Complex> w(t.right);
        for (std::uint64_t l = 0; l < t.left; ++l) {
            const Complex* a = t.data.data() + (l * 2 + bits[i]) * t.right;
            for (std::uint64_t r = 0; r < t.right; ++r) w[r] += times(v[l], a[r]);
        }
        v = std::move(w);
    }
    return v[0];
}

State MPS::to_statevector() const {
    const std::uint64_t n = n_qubits();
    if (n > kMaxDenseQubits)
        throw std::invalid_argument("mps: the amplitudes of " + std::to_string(n) + " qubits are too many to list (at most " +
                                    std::to_string(kMaxDenseQubits) + ")");
    Matrix psi(1, 1);
    psi.data[0] = Complex{1.0, 0.0};
    for (std::uint64_t i = 0; i < n; ++i) {
        const SiteTensor& t = sites_[i];
        Matrix a(t.left, 2 * t.right);
        a.data = t.data;
        Matrix grown = mps::multiply(psi, a);
        psi = Matrix(grown.rows * 2, t.right);
        psi.data = std::move(grown.data);
    }
    State state;
    state.amplitudes.resize(psi.data.size());
    // psi has qubit 0 in its highest row bit, the state vector in its lowest: for 3 qubits,
    // amplitude 1 comes from row 4.
    for (std::uint64_t c = 0; c < state.size(); ++c) state.amplitudes[c] = psi.data[reverse_bits(c, n)];
    return state;
}

double MPS::expval(std::span<const std::pair<std::uint64_t, char>> factors) const {
    std::vector<char> pauli;
    // The window starts at the center because the sites outside it must be orthonormal. With no
    // factors it is the center alone, and the result is the squared norm.
    std::uint64_t lo = center_, hi = center_;
    for (const auto& [qubit, name] : factors) {
        if (qubit >= n_qubits()) throw std::out_of_range("mps: Pauli factor on a qubit the state lacks");
        lo = std::min(lo, qubit);
        hi = std::max(hi, qubit);
    }
    pauli.assign(hi - lo + 1, 'I');
    for (const auto& [qubit, name] : factors) pauli[qubit - lo] = name;
    // Left of lo the sites are left-orthonormal and right of hi right-orthonormal, so both environments
    // there are identities.
    Matrix env(sites_[lo].left, sites_[lo].left);
    for (std::uint64_t i = 0; i < env.rows; ++i) env(i, i) = Complex{1.0, 0.0};
    for (std::uint64_t i = lo; i <= hi; ++i) {
        const SiteTensor& t = sites_[i];
        Matrix ket(t.left, 2 * t.right);
        ket.data = t.data;
        const char p = pauli[i - lo];
        if (p != 'I') {
            for (std::uint64_t l = 0; l < t.left; ++l) {
                Complex* a0 = ket.data.data() + l * 2 * t.right;
                Complex* a1 = a0 + t.right;
                for (std::uint64_t r = 0; r < t.right; ++r) {
                    const Complex x = a0[r], y = a1[r];
                    if (p == 'X') {
                        a0[r] = y;
                        a1[r] = x;
                    } else if (p == 'Y') {
                        a0[r] = Complex{y.imag(), -y.real()};
                        a1[r] = Complex{-x.imag(), x.real()};
                    } else if (p == 'Z') {
                        a1[r] = -y;
                    } else {
                        throw std::invalid_argument("mps: a Pauli factor is X, Y or Z");
                    }
                }
            }
        }
        // env is indexed (bra bond, ket bond). The left x 2·right product is relabelled 2·left x
        // right, so that one adjoint product sums over the left bond and the physical bit
        // together.
        Matrix moved = mps::multiply(env, ket);
        Matrix bra(2 * t.left, t.right);
        bra.data = t.data;
        moved.rows = 2 * t.left;
        moved.cols = t.right;
        env = mps::adjoint_multiply(bra, moved);
    }
    // The identity right of hi turns the last contraction into a trace. A Pauli product is
    // Hermitian, so an imaginary part would be rounding.
    double trace = 0.0;
    for (std::uint64_t i = 0; i < env.rows; ++i) trace += env(i, i).real();
    return trace;
}

double MPS::expval(const std::vector<std::vector<std::pair<std::uint64_t, char>>>& terms,
                   std::span<const double> coefficients) const {
    if (coefficients.size() != terms.size()) throw std::invalid_argument("mps: one coefficient per term");
    // An identity term is read wherever the center stands.
    std::vector<std::uint64_t> lowest(terms.size(), center_);
    for (std::size_t k = 0; k < terms.size(); ++k) {
        if (terms[k].empty()) continue;
        lowest[k] = n_qubits() - 1;
        for (const auto& [qubit, name] : terms[k]) {
            if (qubit >= n_qubits()) throw std::out_of_range("mps: Pauli factor on a qubit the state lacks");
            lowest[k] = std::min(lowest[k], qubit);
        }
    }
    std::vector<std::size_t> order(terms.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lowest[a] < lowest[b]; });
    // The copy lets the center move while this state stays const. After the first move it travels
    // rightwards: for lowest qubits 7, 2 and 4 it visits 2, 4, 7. Standing on a term's lowest
    // qubit, it keeps that term's window down to the span of its own factors.
    MPS moving = *this;
    std::vector<double> values(terms.size());
    for (std::size_t k : order) {
        moving.move_center(lowest[k]);
        values[k] = moving.expval(terms[k]);
    }
    double total = 0.0;
    for (std::size_t k = 0; k < terms.size(); ++k) total += values[k] * coefficients[k];
    return total;
}

namespace {

constexpr std::string_view kMagic = "zel-mps-1";

// Writes the value's bytes as they lie in memory, so the format follows the machine's byte order
// and T must be trivially copyable.
template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
    template <class T>
    T get() {
        // at never passes the end, so the subtraction cannot wrap around.
        if (bytes.size() - at < sizeof(T)) throw std::invalid_argument("MPS: truncated or invalid state bytes");
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return value;
    }
};

}  // namespace

std::string MPS::to_bytes() const {
    std::string out(kMagic);
    // from_bytes reads these fields in the same order and widths, so a change here needs its
    // counterpart there.
    put(out, n_qubits());
    put(out, center_);
    put(out, options_.max_bond_dimension);
    put(out, options_.truncation_threshold);
    put(out, discarded_weight_);
    put(out, fidelity_estimate_);
    put(out, truncations_);
    for (const SiteTensor& site : sites_) {
        put(out, site.left);
        put(out, site.right);
        out.append(reinterpret_cast<const char*>(site.data.data()), site.data.size() * sizeof(Complex));
    }
    return out;
}

MPS MPS::from_bytes(std::string_view bytes) {
    const auto invalid = [] { return std::invalid_argument("MPS: truncated or invalid state bytes"); };
    if (bytes.substr(0, kMagic.size()) != kMagic) throw invalid();
    Reader in{bytes, kMagic.size()};
    const auto n = in.get<std::uint64_t>();
    // A site takes at least 16 bytes for its two bonds, so a count the input cannot hold is
    // refused before it sizes an allocation.
    if (n == 0 || n > (bytes.size() - in.at) / 16) throw invalid();
    MPS state(1);
    state.center_ = in.get<std::uint64_t>();
    state.options_.max_bond_dimension = in.get<std::uint64_t>();
    state.options_.truncation_threshold = in.get<double>();
    state.discarded_weight_ = in.get<double>();
    state.fidelity_estimate_ = in.get<double>();
    state.truncations_ = in.get<std::uint64_t>();
    if (state.center_ >= n || !(state.options_.truncation_threshold >= 0.0 && state.options_.truncation_threshold < 1.0))
        throw invalid();
    state.sites_.assign(n, SiteTensor{});
    std::uint64_t bond = 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        SiteTensor& site = state.sites_[i];
        site.left = in.get<std::uint64_t>();
        site.right = in.get<std::uint64_t>();
        // Bonds must chain: left equals the previous right, and both ends of the chain are 1.
        // Dividing the remaining count avoids overflow in left * 2 * right, and a right of 0 is
        // caught before it is a divisor. Left 2 and right 3 need 12 elements, or 192 bytes.
        const std::uint64_t remaining = (bytes.size() - in.at) / sizeof(Complex);
        if (site.left != bond || site.right == 0 || site.right > remaining || site.left > remaining / 2 / site.right ||
            (i + 1 == n && site.right != 1))
            throw invalid();
        site.data.resize(site.left * 2 * site.right);
        std::memcpy(site.data.data(), bytes.data() + in.at, site.data.size() * sizeof(Complex));
        in.at += site.data.size() * sizeof(Complex);
        bond = site.right;
    }
    if (in.at != bytes.size()) throw invalid();
    return state;
}

}  // namespace zel
