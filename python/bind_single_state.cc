#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <optional>
#include <string>

#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "statevector/expval.h"
#include "statevector/sampling.h"
#include "statevector/single_state.h"

namespace py = pybind11;

namespace zel::python {
namespace {

py::array_t<double> single_probabilities(const SingleState& state) {
    py::array_t<double> result(static_cast<py::ssize_t>(state.size()));
    double* out = result.mutable_data();
    py::gil_scoped_release release;
    // In double, as the sampler squares them.
    for (std::uint64_t i = 0; i < state.size(); ++i) {
        const double re = state[i].real();
        const double im = state[i].imag();
        out[i] = re * re + im * im;
    }
    return result;
}

}  // namespace

void bind_single_state(py::module_& m) {
    py::class_<SingleState>(m, "SingleState", doc::kSingleState, py::buffer_protocol())
        .def("__len__", &SingleState::size)
        .def(
            "__getitem__",
            [](const SingleState& state, std::uint64_t index) {
                if (index >= state.size())
                    throw py::index_error("zel: state index " + std::to_string(index) +
                                          " is out of range for a state of size " + std::to_string(state.size()));
                return std::complex<double>(state[index]);
            },
            py::arg("index"))
        .def("print", &SingleState::print, doc::kStatePrint)
        .def("__str__", &SingleState::print)
        .def("__repr__",
             [](const SingleState& state) { return "<zel.SingleState size=" + std::to_string(state.size()) + ">"; })
        .def_buffer([](SingleState& state) {
            return py::buffer_info(state.amplitudes.data(), sizeof(std::complex<float>),
                                   py::format_descriptor<std::complex<float>>::format(), 1,
                                   {static_cast<py::ssize_t>(state.size())},
                                   {static_cast<py::ssize_t>(sizeof(std::complex<float>))}, true);
        })
        .def("probabilities", &single_probabilities, doc::kStateProbabilities);

    py::class_<SingleProbeRun>(m, "SingleProbeRun", doc::kSingleProbeRun)
        .def_property_readonly(
            "final", [](const SingleProbeRun& run) -> const SingleState& { return run.final; },
            py::return_value_policy::reference_internal)
        .def_property_readonly("probes", [](py::object self) {
            const auto& run = self.cast<const SingleProbeRun&>();
            py::list captures;
            for (const auto& [label, state] : run.probes)
                captures.append(
                    py::make_tuple(label, py::cast(&state, py::return_value_policy::reference_internal, self)));
            return captures;
        });
}

void bind_single_state_functions(py::module_& m) {
    m.def("expval", py::overload_cast<const SingleState&, const std::string&>(&expval), py::arg("state"),
          py::arg("pauli"), doc::kExpvalStatePauli, without_gil());
    m.def("expval", py::overload_cast<const SingleState&, const Hamiltonian&>(&expval), py::arg("state"),
          py::arg("hamiltonian"), doc::kExpvalStateHamiltonian, without_gil());
    m.def(
        "measure", [](const SingleState& state, std::optional<std::uint32_t> seed) { return measure(state, seed); },
        py::arg("state"), py::arg("seed") = py::none(), doc::kMeasureState, without_gil());
}

}  // namespace zel::python
