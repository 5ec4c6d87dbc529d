#include "statevector/pauli_sum.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "statevector/executor.h"
#include "statevector/kernels.h"
#include "statevector/vector_lanes.h"

namespace zel {
namespace {

std::uint64_t qubit_count(const State& state) {
    const std::uint64_t count = state.size();
    std::uint64_t n = 0;
    while (n < 64 && (std::uint64_t{1} << n) < count) ++n;
    if (n >= 64 || (std::uint64_t{1} << n) != count)
        throw std::invalid_argument("expval: state size is not a power of two");
    return n;
}

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

using Amplitude = std::complex<double>;

// A term of H·ψ: the factor sign · phase · coefficient for an even and for an odd count of Z and Y
// factors at the source index, each computed as the one-term-at-a-time pass computes it.
struct PreparedTerm {
    std::uint64_t x_mask, z_mask;
    double even_re, even_im, odd_re, odd_im;
    PreparedTerm(const PauliMasks& m, double c)
        : x_mask(m.x_mask), z_mask(m.z_mask), even_re(m.phase_re * c), even_im(m.phase_im * c),
          odd_re(-m.phase_re * c), odd_im(-m.phase_im * c) {}
};

// out[j] for j in [begin, end): every term added in order to (P ψ)[j] = sign · phase · ψ[j ^ x], so each
// amplitude gets the sums of adding the terms one whole pass at a time. Outputs go a cache-sized chunk at
// a time, every term over the chunk, so the output stays in cache.
[[gnu::always_inline]] inline void add_terms(const std::vector<PreparedTerm>& terms, const Amplitude* in,
                                             Amplitude* out, std::uint64_t begin, std::uint64_t end) {
    constexpr std::uint64_t kChunk = 2048;
    for (std::uint64_t first = begin; first < end; first += kChunk) {
        const std::uint64_t stop = std::min(end, first + kChunk);
        for (const PreparedTerm& t : terms)
            for (std::uint64_t j = first; j < stop; ++j) {
                const std::uint64_t k = j ^ t.x_mask;
                const bool odd = std::popcount(k & t.z_mask) & 1;
                const double p_re = odd ? t.odd_re : t.even_re;
                const double p_im = odd ? t.odd_im : t.even_im;
                const Amplitude a = in[k];
                out[j] = {out[j].real() + (p_re * a.real() - p_im * a.imag()),
                          out[j].imag() + (p_re * a.imag() + p_im * a.real())};
            }
    }
}

// The same with the processor's population count, where it has one.
__attribute__((target("popcnt"))) void add_terms_popcnt(const std::vector<PreparedTerm>& terms, const Amplitude* in,
                                                        Amplitude* out, std::uint64_t begin, std::uint64_t end) {
    add_terms(terms, in, out, begin, end);
}

// add_terms four outputs per vector: lanes j..j+3 read ψ at (j ^ x) & ~3 in the order the low two bits
// of x give, and each lane's factor is the one its own sign picks, so every output gets the scalar sums.
__attribute__((target("avx512f,popcnt"))) void add_terms_widest(const std::vector<PreparedTerm>& terms,
                                                                const Amplitude* in, Amplitude* out,
                                                                std::uint64_t begin, std::uint64_t end) {
    using namespace lanes;
    static const OctetIndex orders[4] = {{0, 1, 2, 3, 4, 5, 6, 7}, {2, 3, 0, 1, 6, 7, 4, 5},
                                         {4, 5, 6, 7, 0, 1, 2, 3}, {6, 7, 4, 5, 2, 3, 0, 1}};
    constexpr std::uint64_t kChunk = 2048;
    const std::uint64_t head = std::min(end, (begin + 3) & ~std::uint64_t{3});
    add_terms(terms, in, out, begin, head);
    const std::uint64_t body_end = head + ((end - head) & ~std::uint64_t{3});
    for (std::uint64_t first = head; first < body_end; first += kChunk) {
        const std::uint64_t stop = std::min(body_end, first + kChunk);
        for (const PreparedTerm& t : terms) {
            const std::uint64_t low_x = t.x_mask & 3;
            // factors[b]: the lanes' factors when the bits of k above the lowest two have parity b
            Amplitude lane[2][4];
            for (std::uint64_t b = 0; b < 2; ++b)
                for (std::uint64_t l = 0; l < 4; ++l) {
                    const bool odd = ((std::popcount((l ^ low_x) & t.z_mask & 3) & 1) != 0) != (b != 0);
                    lane[b][l] = odd ? Amplitude{t.odd_re, t.odd_im} : Amplitude{t.even_re, t.even_im};
                }
            const WidestEntry factors[2] = {WidestEntry(lane[0][0], lane[0][1], lane[0][2], lane[0][3]),
                                            WidestEntry(lane[1][0], lane[1][1], lane[1][2], lane[1][3])};
            const OctetIndex order = orders[low_x];
            const std::uint64_t high_x = t.x_mask & ~std::uint64_t{3};
            for (std::uint64_t j = first; j < stop; j += 4) {
                const std::uint64_t base = j ^ high_x;
                const WidestEntry& f = factors[std::popcount(base & t.z_mask) & 1];
                Octet a = load_widest(in + base);
                if (low_x != 0) a = __builtin_shuffle(a, order);
                store_widest(out + j, load_widest(out + j) + times_widest(f, a, swapped_widest(a)));
            }
        }
    }
    add_terms(terms, in, out, body_end, end);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string PauliTerm::full_string(std::uint64_t n) const {
    if (width && *width != n) throw_pauli_length_error();
    if (!factors.empty() && factors.back().first >= n)
        throw std::invalid_argument("expval: a Hamiltonian term acts on qubit " + std::to_string(factors.back().first) +
                                    " of a " + std::to_string(n) + "-qubit register");
    std::string text(n, 'I');
    for (const auto& [q, p] : factors) text[n - 1 - q] = p;
    return text;
}

PauliMasks PauliTerm::masks(std::uint64_t n) const {
    if (width && *width != n) throw_pauli_length_error();
    if (!factors.empty() && factors.back().first >= n) (void)full_string(n);
    PauliMasks m;
    std::int32_t y_count = 0;
    for (const auto& [q, p] : factors) {
        const std::uint64_t bit = std::uint64_t{1} << q;
        if (p != 'Z') m.x_mask |= bit;
        if (p != 'X') m.z_mask |= bit;
        if (p == 'Y') ++y_count;
    }
    static constexpr double kPhase[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
    m.phase_re = kPhase[y_count % 4][0];
    m.phase_im = kPhase[y_count % 4][1];
    return m;
}

std::optional<PauliTerm> sparse_pauli_term(const std::string& pauli, std::uint64_t n_qubits) {
    if (std::none_of(pauli.begin(), pauli.end(), is_digit)) return std::nullopt;
    try {
        PauliTerm term = PauliSum::parse_term(1.0, pauli);
        (void)term.full_string(n_qubits);  // a qubit outside the register
        return term;
    } catch (const std::invalid_argument&) {
        if (pauli.size() == n_qubits) return std::nullopt;
        throw;
    }
}

std::string full_pauli_string(const std::string& pauli, std::uint64_t n_qubits) {
    const std::optional<PauliTerm> term = sparse_pauli_term(pauli, n_qubits);
    return term ? term->full_string(n_qubits) : pauli;
}

PauliTerm PauliSum::parse_term(double coefficient, const std::string& text) {
    PauliTerm term;
    term.coefficient = coefficient;
    term.text = text;
    const bool sparse = std::any_of(text.begin(), text.end(), is_digit) || text.empty();
    if (!sparse) {
        const std::uint64_t n = text.size();
        term.width = n;
        for (std::uint64_t k = 0; k < n; ++k) {
            const char c = pauli_upper(text[n - 1 - k]);
            if (c == 'I') continue;
            if (c != 'X' && c != 'Y' && c != 'Z') throw_pauli_character_error(c);
            term.factors.emplace_back(k, c);
        }
        return term;
    }
    constexpr std::size_t kShortTerm = 16;
    std::unordered_set<std::uint64_t> seen;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        const char c = pauli_upper(text[i++]);
        if (c != 'I' && c != 'X' && c != 'Y' && c != 'Z') throw_pauli_character_error(c);
        if (i == text.size() || !is_digit(text[i]))
            throw std::invalid_argument("expval: the factor '" + std::string(1, c) + "' in \"" + text +
                                        "\" has no qubit number");
        std::uint64_t q = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
            if (q > (UINT64_MAX - digit) / 10) throw std::invalid_argument("expval: a qubit number is too large");
            q = q * 10 + digit;
        }
        if (i < text.size() && !is_space(text[i])) throw_pauli_character_error(pauli_upper(text[i]));
        // A scan while the term is short; past that a set, so a long term costs its length.
        const bool repeated = term.factors.size() <= kShortTerm
                                  ? std::any_of(term.factors.begin(), term.factors.end(),
                                                [&](const auto& factor) { return factor.first == q; })
                                  : seen.count(q) != 0;
        if (repeated)
            throw std::invalid_argument("expval: qubit " + std::to_string(q) + " appears twice in \"" + text + "\"");
        if (c != 'I') {
            term.factors.emplace_back(q, c);
            if (term.factors.size() == kShortTerm + 1)
                for (const auto& factor : term.factors) seen.insert(factor.first);
            else if (term.factors.size() > kShortTerm + 1)
                seen.insert(q);
        }
    }
    std::sort(term.factors.begin(), term.factors.end());
    return term;
}

PauliSum PauliSum::from_terms(const Hamiltonian& terms) {
    PauliSum sum;
    sum.terms.reserve(terms.size());
    for (const auto& [coefficient, text] : terms) sum.terms.push_back(parse_term(coefficient, text));
    return sum;
}

double expval(const State& state, const PauliSum& hamiltonian) {
    const std::uint64_t n = qubit_count(state);
    const std::uint64_t count = state.size();
    const std::size_t n_terms = hamiltonian.terms.size();
    // Every term keeps its own running sum in index order, so its value has the bits of its own pass
    // (the list form's). All terms advance together, one index at a time: the sums are independent
    // chains, and terms with one X mask read the same pair of amplitudes. A term's phase times its sign
    // is ±1 or ±i, so its value at k is ±re or ±im of its pair below: the same products and sum as
    // PauliMasks::term, only the signs of zeros may differ, and a running sum that starts at +0 never
    // becomes −0, so the bits are the same.
    std::vector<std::uint64_t> x_masks;
    std::unordered_map<std::uint64_t, std::size_t> group_of;  // x mask -> its place in x_masks
    std::vector<std::size_t> pick(n_terms);       // 2·group + 1 for an imaginary phase
    std::vector<std::uint64_t> z_masks(n_terms);
    std::vector<std::uint64_t> flips(n_terms);    // the sign bit of a negative phase
    for (std::size_t t = 0; t < n_terms; ++t) {
        const PauliMasks m = hamiltonian.terms[t].masks(n);
        const std::size_t g = group_of.try_emplace(m.x_mask, x_masks.size()).first->second;
        if (g == x_masks.size()) x_masks.push_back(m.x_mask);
        pick[t] = 2 * g + (m.phase_im != 0.0 ? 1 : 0);
        z_masks[t] = m.z_mask;
        flips[t] = (m.phase_re + m.phase_im) < 0.0 ? kSignBit : 0;
    }
    // The parity of k & z splits into that of the block's high bits and of k's low bits: a table of the
    // low bits' sign per term, sized to stay in cache.
    std::uint64_t block = 256;
    while (block > 1 && block * n_terms > (std::uint64_t{1} << 15)) block /= 2;
    block = std::min(block, count);
    std::vector<std::uint64_t> low_signs(block * n_terms);
    for (std::uint64_t lo = 0; lo < block; ++lo)
        for (std::size_t t = 0; t < n_terms; ++t)
            low_signs[lo * n_terms + t] = flips[t] ^ ((std::popcount(lo & z_masks[t]) & 1) ? kSignBit : 0);
    std::vector<std::uint64_t> high_signs(n_terms);
    std::vector<double> parts(2 * x_masks.size());
    std::vector<double> sums(n_terms, 0.0);
    for (std::uint64_t high = 0; high < count; high += block) {
        for (std::size_t t = 0; t < n_terms; ++t)
            high_signs[t] = (std::popcount(high & z_masks[t]) & 1) ? kSignBit : 0;
        for (std::uint64_t lo = 0; lo < block; ++lo) {
            const std::uint64_t k = high + lo;
            const std::complex<double> a = state[k];
            for (std::size_t g = 0; g < x_masks.size(); ++g) {
                const std::complex<double> u = state[k ^ x_masks[g]];
                parts[2 * g] = a.real() * u.real() + a.imag() * u.imag();
                parts[2 * g + 1] = a.real() * u.imag() - a.imag() * u.real();
            }
            const std::uint64_t* low = &low_signs[lo * n_terms];
            for (std::size_t t = 0; t < n_terms; ++t)
                sums[t] += std::bit_cast<double>(std::bit_cast<std::uint64_t>(parts[pick[t]]) ^ high_signs[t] ^ low[t]);
        }
    }
    double total = 0.0;
    for (std::size_t t = 0; t < n_terms; ++t) total += sums[t] * hamiltonian.terms[t].coefficient;
    return total;
}

void apply_pauli_sum(const State& in, const PauliSum& hamiltonian, State& out) {
    const std::uint64_t n = qubit_count(in);
    std::vector<PreparedTerm> terms;
    terms.reserve(hamiltonian.terms.size());
    for (const PauliTerm& term : hamiltonian.terms) terms.push_back(PreparedTerm(term.masks(n), term.coefficient));
    out.amplitudes.assign(in.size(), {0.0, 0.0});
    const bool popcnt = __builtin_cpu_supports("popcnt");
    const bool widest = current_vector_bits() == 512;
    parallel_for(in.size(), [&](std::uint64_t begin, std::uint64_t end) {
        if (widest)
            add_terms_widest(terms, in.amplitudes.data(), out.amplitudes.data(), begin, end);
        else if (popcnt)
            add_terms_popcnt(terms, in.amplitudes.data(), out.amplitudes.data(), begin, end);
        else
            add_terms(terms, in.amplitudes.data(), out.amplitudes.data(), begin, end);
    });
}

}  // namespace zel
