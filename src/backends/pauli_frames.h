#pragma once

#include <cstdint>
#include <vector>

namespace zel {

/// Pauli frames for a batch of shots: for every qubit, one bit of X and one bit of Z per shot, relative to
/// a reference run. Shots are packed 64 to a word, and qubit q's X bits are `words` consecutive words
/// (shot s is bit s % 64 of word s / 64), so a gate runs down two or four short arrays. Signs and phases
/// are never tracked: a frame only says which shots differ from the reference, and how.
struct PauliFrames {
    std::uint64_t n_qubits = 0;
    std::uint64_t words = 0;        ///< words per qubit and per component
    std::vector<std::uint64_t> x;   ///< qubit q at [q*words, (q+1)*words)
    std::vector<std::uint64_t> z;

    PauliFrames(std::uint64_t n_qubits, std::uint64_t words);

    std::uint64_t* x_words(std::uint64_t q) { return x.data() + q * words; }
    std::uint64_t* z_words(std::uint64_t q) { return z.data() + q * words; }
    const std::uint64_t* x_words(std::uint64_t q) const { return x.data() + q * words; }
    const std::uint64_t* z_words(std::uint64_t q) const { return z.data() + q * words; }

    /// Every frame the identity.
    void clear();

    // Clifford conjugation of every frame. Pauli gates leave frames alone (they only move signs), and S
    // and S† act alike on them.
    void h(std::uint64_t q);
    void s(std::uint64_t q);
    void cx(std::uint64_t control, std::uint64_t target);
    void cy(std::uint64_t control, std::uint64_t target);
    void cz(std::uint64_t a, std::uint64_t b);
    void swap(std::uint64_t a, std::uint64_t b);

    /// XORs `mask` (one bit per shot) into the X or Z bits of qubit q: these shots take an extra X or Z
    /// there. Conditional corrections use it, and so can sampled Pauli noise.
    void flip_x(std::uint64_t q, const std::uint64_t* mask);
    void flip_z(std::uint64_t q, const std::uint64_t* mask);
    /// Sets qubit q's Z bits to `bits`: a Z there is invisible after a reset or a Z measurement, so the
    /// frame takes a random one, which is what later makes non-commuting measurements random.
    void set_z(std::uint64_t q, const std::uint64_t* bits);
    /// A reset: the qubit is |0⟩ in every shot, as in the reference.
    void reset(std::uint64_t q);
};

}  // namespace zel
