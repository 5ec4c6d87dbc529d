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

/// The same with the mps method's keywords, None when not given; they are refused for any other method.
inline RunOptions parse_run_options(const std::string& fusion, const std::string& precision,
                                    const pybind11::object& max_bond_dimension,
                                    const pybind11::object& truncation_threshold, bool mps) {
    RunOptions options = parse_run_options(fusion, precision);
    if (max_bond_dimension.is_none() && truncation_threshold.is_none()) return options;
    if (!mps)
        throw pybind11::value_error("max_bond_dimension and truncation_threshold are taken by method='mps' only");
    if (!max_bond_dimension.is_none()) {
        const auto cap = max_bond_dimension.cast<long long>();
        if (cap < 1) throw pybind11::value_error("max_bond_dimension must be at least 1");
        options.max_bond_dimension = static_cast<std::uint64_t>(cap);
    }
    if (!truncation_threshold.is_none()) {
        const auto threshold = truncation_threshold.cast<double>();
        if (!(threshold >= 0.0 && threshold < 1.0))
            throw pybind11::value_error("truncation_threshold must be in [0, 1)");
        options.truncation_threshold = threshold;
    }
    return options;
}

}  // namespace zel::python
