#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "statevector/run_options.h"

namespace zel::python {

/// The execution options shared by every call that simulates a circuit (run, run_with_probes, sample,
/// sample_many, counts, expval, and any later call that runs circuits): the texts of the `fusion` and
/// `precision` keywords, checked before any simulation work.
inline RunOptions parse_run_options(const std::string& fusion, const std::string& precision) {
    RunOptions options;
    if (fusion == "wide")
        options.fusion = Fusion::wide;
    else if (fusion != "exact")
        throw pybind11::value_error("fusion must be 'exact' or 'wide'");
    if (precision == "single")
        options.precision = Precision::single_precision;
    else if (precision != "double")
        throw pybind11::value_error("precision must be 'double' or 'single'");
    return options;
}

}  // namespace zel::python
