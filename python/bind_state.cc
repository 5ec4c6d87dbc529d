#include <pybind11/complex.h>
#include <pybind11/pybind11.h>

#include <string>

#include "bindings.h"
#include "circuit/state.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {

void bind_state(py::module_& m) {
    py::class_<State>(m, "State", doc::kState)
        .def("__len__", &State::size)
        .def("__getitem__",
             [](const State& state, std::uint64_t index) {
                 if (index >= state.size())
                     throw py::index_error("zel: state index " + std::to_string(index) +
                                           " is out of range for a state of size " + std::to_string(state.size()));
                 return state[index];
             })
        .def("print", &State::print, doc::kStatePrint)
        .def("__str__", &State::print)
        .def("__repr__", [](const State& state) { return "<zel.State size=" + std::to_string(state.size()) + ">"; });
}

}  // namespace zel::python
