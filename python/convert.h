#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "backends/method.h"

namespace zel::python {

/// The method text of the circuit-level calls; anything but the three names is a ValueError.
inline Method parse_method(const std::string& text) {
    if (text == "auto") return Method::Auto;
    if (text == "statevector") return Method::StateVector;
    if (text == "stabilizer") return Method::Stabilizer;
    throw pybind11::value_error("method must be 'auto', 'statevector', or 'stabilizer'");
}

}  // namespace zel::python
