#pragma once

#include <pybind11/pybind11.h>

#include "circuit/circuit.h"

namespace zel::python {

/// The warnings a sampling call of a static circuit gives, each at most once per call: a measurement
/// inside a block, which never reaches the register (BlockMeasurementWarning). Call with the lock held.
void warn_static_measurements(const Circuit& circuit);

}  // namespace zel::python
