/*
 * Updates the X and Z bits of many shots at once: a gate is a few XORs or exchanges of whole
 * words, so one pass treats 64 shots per word with no branch on a shot's value. The gate methods
 * conjugate the frames already held, so they must be called in circuit order, with noise,
 * corrections and resets applied at their own places between them.
 */
#include "backends/pauli_frames.h"

#include <algorithm>
#include <utility>

namespace zel {

// All bits start at zero, so every shot begins equal to the reference.
PauliFrames::PauliFrames(std::uint64_t n, std::uint64_t w) : n_qubits(n), words(w), x(n * w, 0), z(n * w, 0) {}

void PauliFrames::clear() {
    std::fill(x.begin(), x.end(), 0);
    std::fill(z.begin(), z.end(), 0);
}

// A shot with both bits set (Y) keeps both, since H only changes the sign of Y.
void PauliFrames::h(std::uint64_t q) { std::swap_ranges(x_words(q), x_words(q) + words, z_words(q)); }

// S X S† = Y: the Z bit takes the X bit.
void PauliFrames::s(std::uint64_t q) {
    const std::uint64_t* xq = x_words(q);
    std::uint64_t* zq = z_words(q);
    for (std::uint64_t w = 0; w < words; ++w) zq[w] ^= xq[w];
}

// X_c → X_c X_t, Z_t → Z_c Z_t.
void PauliFrames::cx(std::uint64_t c, std::uint64_t t) {
    const std::uint64_t* xc = x_words(c);
    std::uint64_t* xt = x_words(t);
    std::uint64_t* zc = z_words(c);
    const std::uint64_t* zt = z_words(t);
    // The control and target must differ: with one qubit for both, the first XOR would clear its X
    // bits.
    for (std::uint64_t w = 0; w < words; ++w) {
        xt[w] ^= xc[w];
        zc[w] ^= zt[w];
    }
}

// X_c → X_c Y_t, X_t → Z_c X_t, Z_t → Z_c Z_t.
void PauliFrames::cy(std::uint64_t c, std::uint64_t t) {
    const std::uint64_t* xc = x_words(c);
    std::uint64_t* xt = x_words(t);
    std::uint64_t* zc = z_words(c);
    std::uint64_t* zt = z_words(t);
    for (std::uint64_t w = 0; w < words; ++w) {
        // A target Y has both bits set, so they cancel here and the control gains no Z: Y commutes
        // with the controlled Y.
        zc[w] ^= xt[w] ^ zt[w];
        xt[w] ^= xc[w];
        zt[w] ^= xc[w];
    }
}

// X_a → X_a Z_b, X_b → Z_a X_b.
void PauliFrames::cz(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t* xa = x_words(a);
    const std::uint64_t* xb = x_words(b);
    std::uint64_t* za = z_words(a);
    std::uint64_t* zb = z_words(b);
    for (std::uint64_t w = 0; w < words; ++w) {
        za[w] ^= xb[w];
        zb[w] ^= xa[w];
    }
}

void PauliFrames::swap(std::uint64_t a, std::uint64_t b) {
    std::swap_ranges(x_words(a), x_words(a) + words, x_words(b));
    std::swap_ranges(z_words(a), z_words(a) + words, z_words(b));
}

void PauliFrames::flip_x(std::uint64_t q, const std::uint64_t* mask) {
    std::uint64_t* xq = x_words(q);
    for (std::uint64_t w = 0; w < words; ++w) xq[w] ^= mask[w];
}

void PauliFrames::flip_z(std::uint64_t q, const std::uint64_t* mask) {
    std::uint64_t* zq = z_words(q);
    for (std::uint64_t w = 0; w < words; ++w) zq[w] ^= mask[w];
}

// Overwrites the old Z bits, unlike flip_z, which toggles them.
void PauliFrames::set_z(std::uint64_t q, const std::uint64_t* bits) { std::copy_n(bits, words, z_words(q)); }

void PauliFrames::reset(std::uint64_t q) {
    std::fill_n(x_words(q), words, 0);
    std::fill_n(z_words(q), words, 0);
}

}  // namespace zel
