#include "backends/affine_register.h"

#include <algorithm>

#include "backends/engine_bits.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

// Registers handed to the sink at once are bounded by this many bytes (but hold at least one shot).
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 22;
constexpr std::uint64_t kMaxBatchShots = 1024;

void xor_words(std::uint64_t* dst, const std::uint64_t* src, std::uint64_t words) {
    for (std::uint64_t w = 0; w < words; ++w) dst[w] ^= src[w];
}

}  // namespace

AffineRegister affine_register(const Tableau& tableau, const MeasurementList& measurements) {
    Tableau copy = tableau.measurement_copy();
    // Measured qubits in the order of their first record: the order a single shot measures them in.
    std::vector<std::int64_t> slot(tableau.n, -1);
    std::vector<std::uint64_t> measured;
    for (const auto& [q, c] : measurements.records) {
        if (slot[q] < 0) {
            slot[q] = static_cast<std::int64_t>(measured.size());
            measured.push_back(q);
        }
    }
    const std::uint64_t m = measured.size();
    const std::uint64_t kw = (m + 63) / 64;
    // The concrete signs of the copy are the constant terms; `variable` holds, for the image of Z_q of every
    // measured q, which random outcomes its sign also depends on. Only those signs are ever read.
    std::vector<std::uint64_t> variable(m * kw, 0);
    std::vector<std::uint64_t> outcome(m * kw, 0);
    std::vector<std::uint8_t> outcome_constant(m, 0);
    std::vector<std::uint8_t> done(m, 0);
    std::vector<std::uint64_t> flip(kw);
    OpenRows open(tableau.n);
    std::uint64_t k = 0;
    for (std::uint64_t s = 0; s < m; ++s) {
        check_interrupt();
        const std::uint64_t q = measured[s];
        done[s] = 1;
        if (copy.is_determined(q)) {
            outcome_constant[s] = copy.signs[copy.z_row(q)];
            std::copy_n(variable.data() + s * kw, kw, outcome.data() + s * kw);
            continue;
        }
        const std::uint64_t p = copy.collapse(q, open.rows());
        const std::uint64_t j = k++;
        // A single shot flips the collapse exactly when the drawn bit differs from the sign of Z_q's image.
        std::copy_n(variable.data() + s * kw, kw, flip.data());
        flip[j / 64] ^= std::uint64_t{1} << (j % 64);
        if (copy.signs[copy.z_row(q)]) copy.flip_outcome(p, open.rows());
        for (std::uint64_t t = 0; t < m; ++t)
            if (!done[t] && copy.z_bit(copy.z_row(measured[t]), p))
                xor_words(variable.data() + t * kw, flip.data(), kw);
        outcome[s * kw + j / 64] |= std::uint64_t{1} << (j % 64);
        open.close(copy.z_row(q));
    }

    AffineRegister reg;
    reg.n_clbits = measurements.n_clbits;
    reg.n_random = k;
    reg.words = (k + 63) / 64;
    reg.constants.assign(reg.n_clbits, 0);
    reg.dependence.assign(reg.n_clbits * reg.words, 0);
    for (const auto& [q, c] : measurements.records) {
        const auto s = static_cast<std::uint64_t>(slot[q]);
        reg.constants[c] = outcome_constant[s];
        std::copy_n(outcome.data() + s * kw, reg.words, reg.dependence.data() + c * reg.words);
    }
    return reg;
}

void sample_affine(const AffineRegister& reg, Engine& engine, std::uint64_t shots, const ShotSink& sink) {
    const std::uint64_t nc = reg.n_clbits;
    const std::uint64_t k = reg.n_random;
    const std::uint64_t batch =
        std::clamp<std::uint64_t>(kBatchBytes / std::max<std::uint64_t>(nc, 1), 1, kMaxBatchShots);
    std::vector<std::uint8_t> rows(batch * nc);
    // Shots go 64 at a time: draws[j] holds outcome j of each shot as one bit. Register bits then come from
    // tables of all XOR combinations of 8 consecutive outcomes, one lookup per byte of a dependence row.
    const std::uint64_t chunks = (k + 7) / 8;
    std::vector<std::uint64_t> draws(k);
    std::vector<std::uint64_t> tables(chunks * 256);
    std::uint64_t done = 0;
    while (done < shots) {
        const std::uint64_t count = std::min(batch, shots - done);
        for (std::uint64_t block = 0; block < count; block += 64) {
            check_interrupt();
            const std::uint64_t b = std::min<std::uint64_t>(64, count - block);
            engine_slot_bits(engine, b, k, draws.data(), 1);
            for (std::uint64_t g = 0; g < chunks; ++g) {
                std::uint64_t* table = tables.data() + g * 256;
                table[0] = 0;
                for (unsigned i = 1; i < 256; ++i) {
                    const std::uint64_t j = g * 8 + static_cast<std::uint64_t>(__builtin_ctz(i));
                    table[i] = table[i & (i - 1)] ^ (j < k ? draws[j] : 0);
                }
            }
            std::uint8_t* out = rows.data() + block * nc;
            for (std::uint64_t c = 0; c < nc; ++c) {
                std::uint64_t word = reg.constants[c] ? ~std::uint64_t{0} : 0;
                const std::uint64_t* dep = reg.dependence.data() + c * reg.words;
                for (std::uint64_t g = 0; g < chunks; ++g)
                    word ^= tables[g * 256 + ((dep[g / 8] >> (g % 8 * 8)) & 0xff)];
                for (std::uint64_t s = 0; s < b; ++s) out[s * nc + c] = static_cast<std::uint8_t>((word >> s) & 1);
            }
        }
        sink(rows.data(), count);
        done += count;
    }
}

}  // namespace zel
