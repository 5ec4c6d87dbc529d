#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "circuit/circuit.h"

namespace zel::python {

/// Values for a circuit's parameters, from a call's `params` argument.
struct Points {
    std::vector<double> values;  ///< m rows of one value per parameter, in Circuit.parameters order
    std::uint64_t m = 1;
    bool batch = false;          ///< a 2-D array: the call returns m results
};

/// The one reading of `params` shared by run, expval, sample_many, counts and gradient: None (nothing
/// to bind), a dict (Parameter or name -> float, every parameter once), a 1-D sequence in parameters
/// order (one point), or a 2-D array of m points. Throws ValueError for a wrong shape or key.
std::optional<Points> read_points(const pybind11::object& params, const Circuit& circuit);

/// The circuit with one point bound, or the circuit itself when there is nothing to bind.
Circuit bound_or_same(const Circuit& circuit, const std::optional<Points>& points);

}  // namespace zel::python
