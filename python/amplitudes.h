#pragma once

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <string>

#include "docstrings.h"
#include "draw/display.h"

namespace zel::python {

/// The surface a state vector of either precision shows Python: length, indexing, printing, a
/// read-only buffer of its amplitudes, and their probabilities. `name` is the class name in reprs.
template <class StateT>
void def_amplitudes(pybind11::class_<StateT>& cls, const char* name) {
    namespace py = pybind11;
    using Amplitude = typename decltype(StateT::amplitudes)::value_type;
    cls.def("__len__", &StateT::size)
        .def(
            "__getitem__",
            [](const StateT& state, std::uint64_t index) {
                if (index >= state.size())
                    throw py::index_error("zel: state index " + std::to_string(index) +
                                          " is out of range for a state of size " + std::to_string(state.size()));
                return std::complex<double>(state[index]);
            },
            py::arg("index"))
        .def("print", &StateT::print, doc::kStatePrint)
        .def("__str__", &StateT::print)
        // The width and the leading amplitudes; the whole state is print()'s.
        .def("__repr__", [name](const StateT& state) { return state_repr(name, state, 4); })
        // Read-only: the amplitudes of a state never change once Python holds it.
        .def_buffer([](StateT& state) {
            return py::buffer_info(state.amplitudes.data(), sizeof(Amplitude),
                                   py::format_descriptor<Amplitude>::format(), 1,
                                   {static_cast<py::ssize_t>(state.size())},
                                   {static_cast<py::ssize_t>(sizeof(Amplitude))}, true);
        })
        .def(
            "probabilities",
            [](const StateT& state) {
                py::array_t<double> result(static_cast<py::ssize_t>(state.size()));
                double* out = result.mutable_data();
                py::gil_scoped_release release;
                // In double, with the same squares in the same order of operations as the Born-rule sampler.
                for (std::uint64_t i = 0; i < state.size(); ++i) {
                    const double re = state[i].real();
                    const double im = state[i].imag();
                    out[i] = re * re + im * im;
                }
                return result;
            },
            doc::kStateProbabilities);
}

}  // namespace zel::python
