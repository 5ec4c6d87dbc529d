#pragma once

#include <string>

#include "circuit/circuit.h"

namespace zel {

/// Writes the circuit as OpenQASM 2.0, one generated gate definition per distinct composite block.
std::string to_qasm(const Circuit& circuit);

/// An angle as a fraction of pi with denominator up to 12 when it is one, otherwise %.15g.
std::string format_angle(double value);

}  // namespace zel
