/*
 * Builds state vectors, turns them into text and sums their probabilities. A state starts either
 * as |0…0⟩ or from amplitudes given by the caller, which are checked before they are moved in.
 * Throughout, bit k of an index belongs to qubit k, and the labels and the marginal sums both
 * depend on that order. Numbers are printed in the classic locale, so the text does not change
 * with the program's global locale.
 */
#include "circuit/state.h"

#include <algorithm>

#include <bit>
#include <cmath>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>

namespace zel {
namespace {

// A default text stream in the classic locale: general notation, 6 significant digits.
std::string format_number(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

}  // namespace

void throw_out_of_memory(const std::string& what, std::uint64_t size_log2) {
    static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
    // Each unit covers ten powers of two, capped at the last entry of the table. For size_log2 =
    // 44 the unit is 4 (TiB) and the remaining exponent 4, which prints "16 TiB".
    const std::uint64_t unit = std::min<std::uint64_t>(size_log2 / 10, 8);
    const std::uint64_t exponent = size_log2 - 10 * unit;
    // Shifting a 64-bit value by 64 or more is undefined, so larger amounts are written as a
    // power.
    const std::string amount = exponent < 64 ? std::to_string(std::uint64_t{1} << exponent)
                                             : "2^" + std::to_string(exponent);
    throw OutOfMemory("zel: " + what + " needs " + amount + " " + kUnits[unit] +
                      ", more memory than this process can allocate");
}

State::State(std::uint64_t n_qubits) {
    if (n_qubits >= 64)
        throw std::length_error("zel: a state of " + std::to_string(n_qubits) +
                                " qubits cannot be indexed; at most 63 qubits are supported");
    const std::uint64_t count = std::uint64_t{1} << n_qubits;
    // An amplitude takes 16 bytes, hence the 4 added to the exponent.
    const auto refuse = [&] { throw_out_of_memory("a state of " + std::to_string(n_qubits) + " qubits", n_qubits + 4); };
    // Beyond max_size the vector would throw std::length_error, which the handler below does not
    // catch.
    if (count > amplitudes.max_size()) refuse();
    try {
        amplitudes.assign(count, std::complex<double>(0.0, 0.0));
    } catch (const std::bad_alloc&) {
        refuse();
    }
    amplitudes[0] = std::complex<double>(1.0, 0.0);
}

std::string basis_label(std::uint64_t i, std::uint64_t n) {
    std::string bits(n, '0');
    // Bits from 64 on do not exist in `i` and keep their '0'. Index 1 with n = 3 gives "|001⟩".
    for (std::uint64_t k = 0; k < n && k < 64; ++k)
        if ((i >> k) & 1) bits[n - 1 - k] = '1';
    return "|" + bits + "\u27e9";
}

std::string format_amplitude(std::complex<double> amplitude) {
    const double re = amplitude.real();
    const double im = amplitude.imag();
    // Negative zero also counts as zero here. NaN fails each comparison and ends in the last form.
    if (im == 0.0) return format_number(re);
    if (re == 0.0) return format_number(im) + "i";
    if (im < 0.0) return format_number(re) + " - " + format_number(-im) + "i";
    return format_number(re) + " + " + format_number(im) + "i";
}

std::string State::print() const {
    const std::uint64_t count = size();
    // An empty state prints nothing, while a single amplitude has n = 0 and the label "|⟩".
    if (count == 0) return {};
    std::uint64_t n = 0;
    while (n < 64 && (std::uint64_t{1} << n) < count) ++n;
    std::string text;
    for (std::uint64_t i = 0; i < count; ++i) {
        text += basis_label(i, n);
        text += ": ";
        text += format_amplitude(amplitudes[i]);
        text += '\n';
    }
    return text;
}

}  // namespace zel

namespace zel {

State normalised_state(std::vector<std::complex<double>> amplitudes) {
    const std::uint64_t size = amplitudes.size();
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4.
    if (size == 0 || (size & (size - 1)) != 0)
        throw std::invalid_argument("zel: a state needs a power-of-two number of amplitudes, got " +
                                    std::to_string(size));
    double norm = 0.0;
    for (const std::complex<double>& a : amplitudes) {
        if (!std::isfinite(a.real()) || !std::isfinite(a.imag()))
            throw std::invalid_argument("zel: a state amplitude is not finite");
        norm += a.real() * a.real() + a.imag() * a.imag();
    }
    // Written as a negated <= so that a NaN would be refused too. Finite entries can still
    // overflow the sum to infinity, which fails here.
    if (!(std::fabs(norm - 1.0) <= 1e-10)) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        // With the default 6 digits a norm of 1.00000001 would print as 1 and the message would
        // contradict itself.
        text.precision(17);
        text << "zel: the state is not normalised (the squared norm is " << norm << ")";
        throw std::invalid_argument(text.str());
    }
    State state;
    state.amplitudes = std::move(amplitudes);
    return state;
}

std::vector<double> marginal_probabilities(const State& state, const std::vector<std::uint64_t>& qubits) {
    const std::uint64_t n = state.size() <= 1 ? 0 : static_cast<std::uint64_t>(std::countr_zero(state.size()));
    for (std::uint64_t q : qubits)
        if (q >= n)
            throw std::out_of_range("zel: qubit index " + std::to_string(q) + " is out of range for a " +
                                    std::to_string(n) + "-qubit state");
    for (std::size_t i = 0; i < qubits.size(); ++i)
        for (std::size_t j = i + 1; j < qubits.size(); ++j)
            if (qubits[i] == qubits[j])
                throw std::invalid_argument("zel: qubit " + std::to_string(qubits[i]) + " is listed more than once");
    std::vector<double> result(std::uint64_t{1} << qubits.size(), 0.0);
    for (std::uint64_t i = 0; i < state.size(); ++i) {
        std::uint64_t key = 0;
        // Gathers the chosen bits of `i` into a dense index. With qubits {2, 0}, i = 4 gives key 1
        // and i = 1 gives key 2. An empty list puts the whole sum into one entry.
        for (std::size_t j = 0; j < qubits.size(); ++j) key |= ((i >> qubits[j]) & 1) << j;
        const double re = state[i].real();
        const double im = state[i].imag();
        result[key] += re * re + im * im;
    }
    return result;
}

}  // namespace zel
