#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "circuit/serialize.h"
#include "circuit/state.h"
#include "convert.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {
namespace {

py::array_t<double> probabilities(const State& state) {
    py::array_t<double> result(static_cast<py::ssize_t>(state.size()));
    double* out = result.mutable_data();
    py::gil_scoped_release release;
    // The same squares, in the same order of operations, as the Born-rule sampler.
    for (std::uint64_t i = 0; i < state.size(); ++i) {
        const double re = state[i].real();
        const double im = state[i].imag();
        out[i] = re * re + im * im;
    }
    return result;
}

}  // namespace

void bind_state(py::module_& m) {
    py::class_<State> state_class(m, "State", doc::kState, py::buffer_protocol());
    state_class
        .def("__len__", &State::size)
        .def(
            "__getitem__",
            [](const State& state, std::uint64_t index) {
                if (index >= state.size()) throw py::index_error("zel: state index " + std::to_string(index) +
                                              " is out of range for a state of size " +
                                              std::to_string(state.size()));
                return state[index];
            },
            py::arg("index"))
        .def("print", &State::print, doc::kStatePrint)
        .def("__str__", &State::print)
        .def("__repr__", [](const State& state) { return "<zel.State size=" + std::to_string(state.size()) + ">"; })
        // Read-only: the amplitudes of a State never change once Python holds it.
        .def_buffer([](State& state) {
            return py::buffer_info(state.amplitudes.data(), sizeof(std::complex<double>),
                                   py::format_descriptor<std::complex<double>>::format(), 1,
                                   {static_cast<py::ssize_t>(state.size())},
                                   {static_cast<py::ssize_t>(sizeof(std::complex<double>))}, true);
        })
        .def("probabilities", &probabilities, doc::kStateProbabilities)
        .def(
            "probabilities",
            [](const State& state, const std::vector<std::uint64_t>& qubits) {
                std::vector<double> marginals;
                {
                    py::gil_scoped_release release;
                    marginals = marginal_probabilities(state, qubits);
                }
                return py::array_t<double>(static_cast<py::ssize_t>(marginals.size()), marginals.data());
            },
            py::arg("qubits"), doc::kStateMarginals)
        .def_static(
            "from_numpy", [](const py::object& array) { return normalised_state(complex_entries(array, 1)); },
            py::arg("array"), doc::kStateFromNumpy)
        .def("__getstate__", [](const State& state) { return py::bytes(encode_state(state)); }, py::pos_only())
        .def("__reduce_ex__", &reduce_through_state, py::arg("protocol"))
        .def("__copy__", [](const State& state) { return State(state); })
        .def("__deepcopy__", [](const State& state, const py::dict&) { return State(state); }, py::arg("memo"));
    def_setstate(state_class, [](const py::bytes& bytes) { return decode_state(bytes_view(bytes)); });
}

}  // namespace zel::python
