#include <pybind11/pybind11.h>

#include "bindings.h"
#include "docstrings.h"

namespace py = pybind11;

PYBIND11_MODULE(_zelpy, m, py::multiple_interpreters::not_supported()) {
    // CAUTION: The ordering of these is important! Overloads are tried in registration order, and
    // signatures can only name classes that are already registered.
    m.doc() = zel::doc::kModule;
    zel::python::bind_interrupts(m);
    zel::python::bind_memory_errors(m);
    zel::python::bind_state(m);
    zel::python::bind_single_state(m);
    zel::python::bind_density_matrix(m);
    zel::python::bind_mps(m);
    zel::python::bind_parameters(m);
    zel::python::bind_circuit(m);
    zel::python::bind_run_functions(m);
    zel::python::bind_hamiltonian(m);
    zel::python::bind_analysis_functions(m);
    zel::python::bind_probe_run(m);
    zel::python::bind_interchange_functions(m);
    zel::python::bind_sampling_functions(m);
    zel::python::bind_distributed(m);
    zel::python::bind_toolkit_functions(m);
    zel::python::bind_single_state_functions(m);
    zel::python::bind_displays(m);
    zel::python::bind_warnings(m);
    zel::python::bind_gate_kinds(m);
    zel::python::bind_noise_model(m);
    zel::python::name_properties(m);  // last: after every class has its properties
}
