#pragma once

#include <string>

#include "circuit/circuit.h"

namespace zel {

/// Writes the circuit as OpenQASM 2.0, one generated gate definition per distinct composite block.
/// Throws std::invalid_argument naming the first channel or readout flip of a noisy circuit.
std::string to_qasm(const Circuit& circuit);
/// As to_qasm; with `drop_noise` a noisy circuit is written without its channels and readout flips.
std::string to_qasm(const Circuit& circuit, bool drop_noise);

/// An angle as a fraction of pi with denominator up to 12 when it is one, otherwise %.15g.
std::string format_angle(double value);

}  // namespace zel
