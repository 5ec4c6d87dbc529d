/*
 * Gives Python the state vector with its marginals, construction from an array, copying and
 * pickling. A pickle holds an empty instance plus the encoded bytes; loading makes that instance
 * with __new__ and then decodes the bytes into it through __setstate__.
 */
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "amplitudes.h"
#include "bindings.h"
#include "circuit/serialize.h"
#include "circuit/state.h"
#include "convert.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {

void bind_state(py::module_& m) {
    py::class_<State> state_class(m, "State", doc::kState, py::buffer_protocol());
    def_amplitudes(state_class, "State");
    state_class
        .def(
            "probabilities",
            [](const State& state, const std::vector<std::uint64_t>& qubits) {
                std::vector<double> marginals;
                {
                    // Only the C++ computation runs unlocked. The lock is retaken at the closing
                    // brace, because building the array below allocates a Python object and copies
                    // the doubles into it.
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
    // This fills an object that has no value yet; a State that already holds one raises TypeError.
    def_setstate(state_class, [](const py::bytes& bytes) { return decode_state(bytes_view(bytes)); });
}

}  // namespace zel::python
