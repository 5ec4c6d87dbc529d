#pragma once

#include <complex>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zel {

/// std::bad_alloc that says what could not be allocated.
class OutOfMemory : public std::bad_alloc {
  public:
    explicit OutOfMemory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

/// Throws OutOfMemory for `what` (e.g. "a state of 40 qubits"), 2^size_log2 bytes that cannot be held.
[[noreturn]] void throw_out_of_memory(const std::string& what, std::uint64_t size_log2);

/// A pure state of n qubits: 2^n complex amplitudes. Bit k of a basis index is qubit k.
struct State {
    std::vector<std::complex<double>> amplitudes;

    State() = default;
    /// |0…0⟩ on n qubits. Throws std::length_error for n >= 64 and OutOfMemory when 2^n
    /// amplitudes cannot be held.
    explicit State(std::uint64_t n_qubits);

    std::uint64_t size() const { return amplitudes.size(); }
    const std::complex<double>& operator[](std::uint64_t index) const { return amplitudes[index]; }
    std::complex<double>& operator[](std::uint64_t index) { return amplitudes[index]; }

    /// One line "|bits⟩: amplitude" per basis state, qubit 0 rightmost.
    std::string print() const;
};

/// A state holding a copy of `amplitudes`. Throws std::invalid_argument unless their count is a
/// power of two, every entry is finite and the squared norm is 1 within 1e-10.
State normalised_state(std::vector<std::complex<double>> amplitudes);

/// Probability of each value of `qubits` (bit j of the result index is qubits[j]): the squares of
/// the amplitudes, summed in index order. Throws std::out_of_range for a qubit the state lacks and
/// std::invalid_argument for a repeated one.
std::vector<double> marginal_probabilities(const State& state, const std::vector<std::uint64_t>& qubits);

/// "|" + n binary digits of i, qubit n-1 leftmost + "⟩".
std::string basis_label(std::uint64_t i, std::uint64_t n);
/// An amplitude as re, im"i", "re - im i" or "re + im i", each number in %g style with 6 digits.
std::string format_amplitude(std::complex<double> amplitude);

/// The result of a probed run: the final state and one (label, state) capture per executed probe.
struct ProbeRun {
    State final;
    std::vector<std::pair<std::string, State>> probes;
};

}  // namespace zel
