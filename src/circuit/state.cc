#include "circuit/state.h"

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

State::State(std::uint64_t n_qubits) {
    if (n_qubits >= 64)
        throw std::length_error("zel: a state of " + std::to_string(n_qubits) +
                                " qubits cannot be indexed; at most 63 qubits are supported");
    const std::uint64_t count = std::uint64_t{1} << n_qubits;
    if (count > amplitudes.max_size()) throw std::bad_alloc();
    amplitudes.assign(count, std::complex<double>(0.0, 0.0));
    amplitudes[0] = std::complex<double>(1.0, 0.0);
}

std::string basis_label(std::uint64_t i, std::uint64_t n) {
    std::string bits(n, '0');
    for (std::uint64_t k = 0; k < n && k < 64; ++k)
        if ((i >> k) & 1) bits[n - 1 - k] = '1';
    return "|" + bits + "\u27e9";
}

std::string format_amplitude(std::complex<double> amplitude) {
    const double re = amplitude.real();
    const double im = amplitude.imag();
    if (im == 0.0) return format_number(re);
    if (re == 0.0) return format_number(im) + "i";
    if (im < 0.0) return format_number(re) + " - " + format_number(-im) + "i";
    return format_number(re) + " + " + format_number(im) + "i";
}

std::string State::print() const {
    const std::uint64_t count = size();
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
