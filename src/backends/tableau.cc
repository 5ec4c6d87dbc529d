#include "backends/tableau.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zel {
namespace {

// The 256-bit path is compiled for AVX2 and chosen at run time, so the default build still runs
// everywhere. Both paths do the same bitwise operations on the same words; only the grouping of the
// per-lane phase counters differs, and those are summed exactly modulo 4.
typedef std::uint64_t Wide __attribute__((vector_size(32)));
// Every helper that takes or returns a Wide is always inlined into an AVX2 function, so no such value
// crosses a call boundary and the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

bool wide_enabled = __builtin_cpu_supports("avx2");

#define ZEL_WIDE __attribute__((target("avx2")))
#define ZEL_INLINE inline __attribute__((always_inline))

template <class Lane>
constexpr std::uint64_t lane_words = sizeof(Lane) / sizeof(std::uint64_t);

template <class Lane>
ZEL_INLINE Lane load(const std::uint64_t* p) {
    Lane v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class Lane>
ZEL_INLINE void store(std::uint64_t* p, const Lane& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class Lane>
ZEL_INLINE int popcount_of(const Lane& v) {
    std::uint64_t words[lane_words<Lane>];
    std::memcpy(words, &v, sizeof v);
    int count = 0;
    for (std::uint64_t w : words) count += std::popcount(w);
    return count;
}

// One two-bit counter modulo 4 per bit position, so a phase sums over a row without a popcount per word.
template <class Lane>
struct Count4 {
    Lane lo{};
    Lane hi{};
    ZEL_INLINE void add(const Lane& w) {
        hi ^= lo & w;
        lo ^= w;
    }
    ZEL_INLINE void subtract(const Lane& w) {
        lo ^= w;
        hi ^= lo & w;
    }
    ZEL_INLINE void add_twice(const Lane& w) { hi ^= w; }
    ZEL_INLINE int total() const { return (popcount_of(lo) + 2 * popcount_of(hi)) & 3; }
};

// dst ← dst·src on the bits. With P = i^(x·z) X^x Z^z, the product P1·P2 is
// i^(x1z1 + x2z2 + 2·z1x2 − x3z3) P3; returns that exponent modulo 4.
template <class Lane>
ZEL_INLINE int multiply_kernel(std::uint64_t* dx, std::uint64_t* dz, const std::uint64_t* sx, const std::uint64_t* sz,
                               std::uint64_t words) {
    Count4<Lane> count;
    for (std::uint64_t w = 0; w < words; w += lane_words<Lane>) {
        const Lane x1 = load<Lane>(dx + w), z1 = load<Lane>(dz + w);
        const Lane x2 = load<Lane>(sx + w), z2 = load<Lane>(sz + w);
        const Lane x3 = x1 ^ x2, z3 = z1 ^ z2;
        count.add(x1 & z1);
        count.add(x2 & z2);
        count.add_twice(z1 & x2);
        count.subtract(x3 & z3);
        store(dx + w, x3);
        store(dz + w, z3);
    }
    return count.total();
}

int multiply_narrow(std::uint64_t* dx, std::uint64_t* dz, const std::uint64_t* sx, const std::uint64_t* sz,
                    std::uint64_t words) {
    return multiply_kernel<std::uint64_t>(dx, dz, sx, sz, words);
}

ZEL_WIDE int multiply_wide(std::uint64_t* dx, std::uint64_t* dz, const std::uint64_t* sx, const std::uint64_t* sz,
                           std::uint64_t words) {
    return multiply_kernel<Wide>(dx, dz, sx, sz, words);
}

int multiply(std::uint64_t* dx, std::uint64_t* dz, const std::uint64_t* sx, const std::uint64_t* sz,
             std::uint64_t words) {
    return wide_enabled ? multiply_wide(dx, dz, sx, sz, words) : multiply_narrow(dx, dz, sx, sz, words);
}

// Row dst becomes i^extra · dst · src; the caller guarantees the result is Hermitian again.
void multiply_rows(Tableau& t, std::uint64_t dst, std::uint64_t src, int extra) {
    const int phase = multiply(t.x_words(dst), t.z_words(dst), t.x_words(src), t.z_words(src), t.stride);
    const int total = extra + phase + 2 * (t.signs[dst] + t.signs[src]);
    t.signs[dst] = static_cast<std::uint8_t>((total >> 1) & 1);
}

void swap_rows(Tableau& t, std::uint64_t a, std::uint64_t b) {
    std::swap_ranges(t.x_words(a), t.x_words(a) + 2 * t.stride, t.x_words(b));
    std::swap(t.signs[a], t.signs[b]);
}

// The input-side Clifford that a random measurement of Z_q applies (it leaves |0…0⟩ alone up to the
// final H): CX from pivot p to every other input qubit in `cx_targets` (the x-bits of Z_q's image), CZ
// between p and every qubit in `cz_targets` (its z-bits), S† on p when the image is then Y_p rather than
// X_p, and H on p. Every image is conjugated by it, one row at a time; only words [first, last) can change.
struct Collapse {
    const std::uint64_t* cx_targets;
    const std::uint64_t* cz_targets;
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t pivot_word;
    std::uint64_t pivot_mask;
    bool to_x;                  // apply S† on p
    const std::uint64_t* rows;  // the rows to conjugate, or nullptr for all of them
    std::uint64_t row_count;
};

template <class Lane>
ZEL_INLINE void collapse_kernel(Tableau& t, const Collapse& c) {
    const std::uint64_t pw = c.pivot_word, pm = c.pivot_mask;
    for (std::uint64_t i = 0; i < c.row_count; ++i) {
        const std::uint64_t row = c.rows ? c.rows[i] : i;
        std::uint64_t* x = t.x_words(row);
        std::uint64_t* z = t.z_words(row);
        const bool xp = x[pw] & pm;
        const bool zp_before = z[pw] & pm;
        if (!xp) {
            // Only z_p moves, by the parity of the targets' z-bits (CX) and x-bits (CZ); no phase.
            Lane parity{};
            for (std::uint64_t w = c.first; w < c.last; w += lane_words<Lane>)
                parity ^= (load<Lane>(z + w) & load<Lane>(c.cx_targets + w)) ^
                          (load<Lane>(x + w) & load<Lane>(c.cz_targets + w));
            const bool zp = zp_before ^ (popcount_of(parity) & 1);
            // H on p: x_p takes z_p, z_p takes x_p = 0.
            x[pw] = zp ? x[pw] | pm : x[pw] & ~pm;
            z[pw] &= ~pm;
            continue;
        }
        Count4<Lane> count;
        Lane cx_parity{}, cz_parity{};
        for (std::uint64_t w = c.first; w < c.last; w += lane_words<Lane>) {
            const Lane xv = load<Lane>(x + w), zv = load<Lane>(z + w);
            const Lane a = load<Lane>(c.cx_targets + w), b = load<Lane>(c.cz_targets + w);
            const Lane x1 = xv ^ a, z1 = zv ^ b;
            cx_parity ^= zv & a;
            cz_parity ^= x1 & b;
            count.add(xv & zv);
            count.subtract(x1 & z1);
            store(x + w, x1);
            store(z + w, z1);
        }
        // X^x Z^z maps to X^x' Z^z' under the CX fan, and picks up (-1)^|x' ∩ cz_targets| under the CZ fan.
        const int cz_sign = popcount_of(cz_parity) & 1;
        const bool zp = zp_before ^ (popcount_of(cx_parity) & 1) ^ cz_sign;
        const int change = count.total() - (static_cast<int>(zp) - static_cast<int>(zp_before));
        int sign = t.signs[row] ^ ((change & 3) >> 1) ^ cz_sign;
        bool z_after = zp;
        if (c.to_x) {
            sign ^= !z_after;
            z_after = !z_after;
        }
        sign ^= z_after;  // H on p: Y gains a sign
        x[pw] = z_after ? x[pw] | pm : x[pw] & ~pm;
        z[pw] |= pm;
        t.signs[row] = static_cast<std::uint8_t>(sign);
    }
}

void collapse_narrow(Tableau& t, const Collapse& c) { collapse_kernel<std::uint64_t>(t, c); }
ZEL_WIDE void collapse_wide(Tableau& t, const Collapse& c) { collapse_kernel<Wide>(t, c); }

std::uint64_t collapse_rows(Tableau& t, std::uint64_t q, const std::uint64_t* rows, std::uint64_t row_count) {
    const std::uint64_t* qx = t.x_words(t.z_row(q));
    const std::uint64_t* qz = t.z_words(t.z_row(q));
    const std::uint64_t pw =
        static_cast<std::uint64_t>(std::find_if(qx, qx + t.stride, [](std::uint64_t w) { return w; }) - qx);
    const std::uint64_t pm = qx[pw] & (~qx[pw] + 1);
    std::vector<std::uint64_t> targets(2 * t.stride);
    std::copy_n(qx, 2 * t.stride, targets.data());
    targets[pw] &= ~pm;
    targets[t.stride + pw] &= ~pm;
    std::uint64_t first = pw, last = pw + 1;
    bool y_parity = qz[pw] & pm;
    for (std::uint64_t w = 0; w < t.stride; ++w) {
        if (qx[w] | qz[w]) {
            first = std::min(first, w);
            last = std::max(last, w + 1);
        }
        y_parity ^= std::popcount(qz[w] & targets[w]) & 1;
    }
    constexpr std::uint64_t lane = lane_words<Wide>;
    const Collapse c{.cx_targets = targets.data(),
                     .cz_targets = targets.data() + t.stride,
                     .first = first / lane * lane,
                     .last = (last + lane - 1) / lane * lane,
                     .pivot_word = pw,
                     .pivot_mask = pm,
                     .to_x = y_parity,
                     .rows = rows,
                     .row_count = row_count};
    if (wide_enabled)
        collapse_wide(t, c);
    else
        collapse_narrow(t, c);
    return pw * 64 + static_cast<std::uint64_t>(std::countr_zero(pm));
}

}  // namespace

void set_wide_tableau(bool enabled) { wide_enabled = enabled && __builtin_cpu_supports("avx2"); }

Tableau::Tableau(std::uint64_t n_qubits)
    : n(n_qubits), stride((n_qubits + 255) / 256 * 4), bits(2 * n_qubits * 2 * stride, 0), signs(2 * n_qubits, 0) {
    for (std::uint64_t k = 0; k < n; ++k) {
        x_words(x_row(k))[k / 64] |= std::uint64_t{1} << (k % 64);
        z_words(z_row(k))[k / 64] |= std::uint64_t{1} << (k % 64);
    }
}

Tableau Tableau::measurement_copy() const {
    Tableau copy(0);
    copy.n = n;
    copy.stride = stride;
    copy.bits.assign(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(n * 2 * stride));
    copy.signs.assign(signs.begin(), signs.begin() + static_cast<std::ptrdiff_t>(n));
    return copy;
}

// Gates conjugate the output side: the image of P becomes the image of G†PG.
void Tableau::h(std::uint64_t q) { swap_rows(*this, x_row(q), z_row(q)); }

// S†XS = −Y = −i·XZ
void Tableau::s(std::uint64_t q) { multiply_rows(*this, x_row(q), z_row(q), 3); }

// S X S† = Y = i·XZ
void Tableau::sdg(std::uint64_t q) { multiply_rows(*this, x_row(q), z_row(q), 1); }

void Tableau::x_gate(std::uint64_t q) { signs[z_row(q)] ^= 1; }

void Tableau::y_gate(std::uint64_t q) {
    signs[x_row(q)] ^= 1;
    signs[z_row(q)] ^= 1;
}

void Tableau::z_gate(std::uint64_t q) { signs[x_row(q)] ^= 1; }

void Tableau::cx(std::uint64_t a, std::uint64_t b) {
    multiply_rows(*this, x_row(a), x_row(b), 0);  // X_a → X_a X_b
    multiply_rows(*this, z_row(b), z_row(a), 0);  // Z_b → Z_a Z_b
}

void Tableau::cy(std::uint64_t a, std::uint64_t b) {
    sdg(b);
    cx(a, b);
    s(b);
}

void Tableau::cz(std::uint64_t a, std::uint64_t b) {
    multiply_rows(*this, x_row(a), z_row(b), 0);  // X_a → X_a Z_b
    multiply_rows(*this, x_row(b), z_row(a), 0);  // X_b → Z_a X_b
}

void Tableau::swap(std::uint64_t a, std::uint64_t b) {
    swap_rows(*this, x_row(a), x_row(b));
    swap_rows(*this, z_row(a), z_row(b));
}

bool Tableau::is_determined(std::uint64_t q) const {
    const std::uint64_t* x = x_words(z_row(q));
    return std::all_of(x, x + stride, [](std::uint64_t w) { return w == 0; });
}

std::uint64_t Tableau::collapse(std::uint64_t q) { return collapse_rows(*this, q, nullptr, signs.size()); }

std::uint64_t Tableau::collapse(std::uint64_t q, std::span<const std::uint64_t> rows) {
    return collapse_rows(*this, q, rows.data(), rows.size());
}

void Tableau::flip_outcome(std::uint64_t p) {
    for (std::uint64_t row = 0; row < signs.size(); ++row) signs[row] ^= static_cast<std::uint8_t>(z_bit(row, p));
}

void Tableau::flip_outcome(std::uint64_t p, std::span<const std::uint64_t> rows) {
    for (std::uint64_t row : rows) signs[row] ^= static_cast<std::uint8_t>(z_bit(row, p));
}

int Tableau::measure(std::uint64_t q, Engine& engine) {
    if (is_determined(q)) return signs[z_row(q)];
    const std::uint64_t p = collapse(q);
    const int outcome = static_cast<int>(engine() & 1);
    if (outcome != signs[z_row(q)]) flip_outcome(p);
    return outcome;
}

OpenRows::OpenRows(std::uint64_t count) : rows_(count) {
    for (std::uint64_t row = 0; row < count; ++row) rows_[row] = row;
}

// Kept in ascending order, so that a collapse walks memory forwards.
void OpenRows::close(std::uint64_t row) {
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), row);
    if (at != rows_.end() && *at == row) rows_.erase(at);
}

int measure(Tableau& tableau, std::uint64_t q, Engine& engine, OpenRows& open) {
    const std::uint64_t row = tableau.z_row(q);
    if (tableau.is_determined(q)) return tableau.signs[row];
    const std::uint64_t p = tableau.collapse(q, open.rows());
    const int outcome = static_cast<int>(engine() & 1);
    if (outcome != tableau.signs[row]) tableau.flip_outcome(p, open.rows());
    open.close(row);
    return outcome;
}

// ⟨0…0| C†PC |0…0⟩: the image of P is a product of rows; it has an x-bit (value 0) or is ±Z-only.
double Tableau::expectation(std::string_view paulis) const {
    std::vector<std::uint64_t> product(2 * stride, 0);
    int exponent = 0;
    auto times = [&](std::uint64_t row) {
        exponent +=
            2 * signs[row] + multiply(product.data(), product.data() + stride, x_words(row), z_words(row), stride);
    };
    for (std::uint64_t k = 0; k < n; ++k) {
        switch (paulis[k]) {
            case 'X': times(x_row(k)); break;
            case 'Z': times(z_row(k)); break;
            case 'Y':  // Y = i·XZ
                exponent += 1;
                times(x_row(k));
                times(z_row(k));
                break;
            default: break;
        }
    }
    if (std::any_of(product.begin(), product.begin() + static_cast<std::ptrdiff_t>(stride),
                    [](std::uint64_t w) { return w != 0; }))
        return 0.0;
    return (exponent & 3) == 0 ? 1.0 : -1.0;
}

}  // namespace zel
