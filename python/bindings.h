#pragma once

#include <pybind11/pybind11.h>

namespace zel::python {

void bind_state(pybind11::module_& m);
void bind_circuit(pybind11::module_& m);
void bind_run_functions(pybind11::module_& m);
void bind_analysis_functions(pybind11::module_& m);
void bind_probe_run(pybind11::module_& m);
void bind_interchange_functions(pybind11::module_& m);
void bind_sampling_functions(pybind11::module_& m);
void bind_distributed(pybind11::module_& m);

}  // namespace zel::python
