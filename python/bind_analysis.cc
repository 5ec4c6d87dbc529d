#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "backends/method.h"
#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "statevector/expval.h"
#include "statevector/sampling.h"

namespace py = pybind11;

namespace zel::python {

void bind_analysis_functions(py::module_& m) {
    m.def("expval", py::overload_cast<const State&, const std::string&>(&expval), py::arg("state"),
          py::arg("pauli"), doc::kExpvalStatePauli);
    m.def("expval", py::overload_cast<const State&, const Hamiltonian&>(&expval), py::arg("state"),
          py::arg("hamiltonian"), doc::kExpvalStateHamiltonian);
    m.def(
        "expval",
        [](const Circuit& circuit, const std::string& pauli, const std::string& method) {
            return expval(circuit, pauli, parse_method(method));
        },
        py::arg("circuit"), py::arg("pauli"), py::arg("method") = "auto", doc::kExpvalCircuitPauli);
    m.def(
        "expval",
        [](const Circuit& circuit, const Hamiltonian& hamiltonian, const std::string& method) {
            return expval(circuit, hamiltonian, parse_method(method));
        },
        py::arg("circuit"), py::arg("hamiltonian"), py::arg("method") = "auto", doc::kExpvalCircuitHamiltonian);
    m.def("is_clifford", &is_clifford, py::arg("circuit"), doc::kIsClifford);
    m.def(
        "chosen_method", [](const Circuit& circuit) { return std::string(method_name(chosen_method(circuit))); },
        py::arg("circuit"), doc::kChosenMethod);
}

void bind_sampling_functions(py::module_& m) {
    m.def(
        "measure",
        [](const State& state, std::optional<std::uint32_t> seed) { return measure(state, seed); },
        py::arg("state"), py::arg("seed") = py::none(), doc::kMeasureState);
    m.def(
        "sample",
        [](const Circuit& circuit, std::optional<std::uint32_t> seed, const std::string& method) {
            const Method parsed = parse_method(method);
            const std::vector<std::int32_t> bits = sample(circuit, seed, parsed);
            // A register too long for a Python list is a MemoryError, like any other failed allocation.
            auto result = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(bits.size())));
            if (!result) throw py::error_already_set();
            for (std::size_t i = 0; i < bits.size(); ++i) {
                PyObject* bit = PyLong_FromLong(bits[i]);
                if (!bit) throw py::error_already_set();
                PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), bit);
            }
            return result;
        },
        py::arg("circuit"), py::arg("seed") = py::none(), py::arg("method") = "auto", doc::kSample);
}

}  // namespace zel::python
