#pragma once

#include <string>

#include "circuit/circuit.h"

namespace zel {

/// Writes the circuit as OpenQASM 2.0, one generated gate definition per distinct composite block,
/// and a definition for every gate it uses that the original include file lacks. With `exact`, every
/// angle is written so that it reads back to the same double. A noisy circuit throws
/// std::invalid_argument naming its first channel or readout flip, unless `drop_noise`, which writes the
/// circuit without its channels and readout flips.
std::string to_qasm(const Circuit& circuit, bool exact = false, bool drop_noise = false);

/// An angle as a fraction of pi with denominator up to 12 when it is one, otherwise %.15g; "1/0" for
/// infinity, and a NaN is refused with std::invalid_argument, as in format_angle_exact.
std::string format_angle(double value);

/// The shortest text that reads back to the same double: a fraction of pi when that one does, "-0.0"
/// for negative zero, "1/0" for infinity; a NaN is refused with std::invalid_argument.
std::string format_angle_exact(double value);

}  // namespace zel
