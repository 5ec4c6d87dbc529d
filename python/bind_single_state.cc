/*
 * Exposes the single-precision state and its probed-run result to Python, then the functions that
 * act on such states. One function creates the classes, the other adds the overloads that take
 * them. Those overloads run without the interpreter lock, while reads of a run hand out views into
 * it instead of copies.
 */
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <optional>
#include <string>

#include "amplitudes.h"
#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "statevector/expval.h"
#include "statevector/sampling.h"
#include "statevector/single_state.h"

namespace py = pybind11;

namespace zel::python {

void bind_single_state(py::module_& m) {
    py::class_<SingleState> single_state(m, "SingleState", doc::kSingleState, py::buffer_protocol());
    def_amplitudes(single_state, "SingleState");

    py::class_<SingleProbeRun>(m, "SingleProbeRun", doc::kSingleProbeRun)
        .def_property_readonly(
            "final", [](const SingleProbeRun& run) -> const SingleState& { return run.final; },
            py::return_value_policy::reference_internal)
        .def_property_readonly("probes", [](py::object self) {
            const auto& run = self.cast<const SingleProbeRun&>();
            py::list captures;
            // Each capture points into the run's own storage, so self is kept alive while Python
            // holds it; with a bare reference the run could be freed first.
            for (const auto& [label, state] : run.probes)
                captures.append(
                    py::make_tuple(label, py::cast(&state, py::return_value_policy::reference_internal, self)));
            return captures;
        });
}

void bind_single_state_functions(py::module_& m) {
    // Of these two overloads the string one is registered first, so a str is matched here before
    // the Hamiltonian conversion is tried.
    m.def("expval", py::overload_cast<const SingleState&, const std::string&>(&expval), py::arg("state"),
          py::arg("pauli"), doc::kExpvalStatePauli, without_gil());
    m.def("expval", py::overload_cast<const SingleState&, const Hamiltonian&>(&expval), py::arg("state"),
          py::arg("hamiltonian"), doc::kExpvalStateHamiltonian, without_gil());
    m.def(
        "measure", [](const SingleState& state, std::optional<std::uint32_t> seed) { return measure(state, seed); },
        py::arg("state"), py::arg("seed") = py::none(), doc::kMeasureState, without_gil());
}

}  // namespace zel::python
