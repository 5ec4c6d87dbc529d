#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings.h"
#include "circuit/circuit.h"
#include "docstrings.h"
#include "draw/draw.h"

namespace py = pybind11;

namespace zel::python {

void bind_circuit(py::module_& m) {
    using Qubits = std::vector<std::uint64_t>;
    using Q = std::uint64_t;
    py::class_<Circuit>(m, "Circuit", doc::kCircuit)
        .def(py::init<Q, std::string>(), py::arg("n_qubits"), py::arg("name") = "")
        .def_property_readonly("n_qubits", [](const Circuit& c) { return c.n_qubits; })
        .def_property_readonly("n_clbits", [](const Circuit& c) { return c.n_clbits; })
        .def_property_readonly("name", [](const Circuit& c) { return c.name; })
        .def("h", &Circuit::h, py::arg("qubit"), doc::kH)
        .def("x", &Circuit::x, py::arg("qubit"), doc::kX)
        .def("y", &Circuit::y, py::arg("qubit"), doc::kY)
        .def("z", &Circuit::z, py::arg("qubit"), doc::kZ)
        .def("s", &Circuit::s, py::arg("qubit"), doc::kS)
        .def("sdg", &Circuit::sdg, py::arg("qubit"), doc::kSdg)
        .def("t", &Circuit::t, py::arg("qubit"), doc::kT)
        .def("tdg", &Circuit::tdg, py::arg("qubit"), doc::kTdg)
        .def("ch", &Circuit::ch, py::arg("control"), py::arg("target"), doc::kCh)
        .def("cx", &Circuit::cx, py::arg("control"), py::arg("target"), doc::kCx)
        .def("cy", &Circuit::cy, py::arg("control"), py::arg("target"), doc::kCy)
        .def("rx", &Circuit::rx, py::arg("qubit"), py::arg("theta"), doc::kRx)
        .def("ry", &Circuit::ry, py::arg("qubit"), py::arg("theta"), doc::kRy)
        .def("rz", &Circuit::rz, py::arg("qubit"), py::arg("theta"), doc::kRz)
        .def("u", &Circuit::u, py::arg("qubit"), py::arg("theta"), py::arg("phi"), py::arg("lam"), doc::kU)
        .def("cz", &Circuit::cz, py::arg("a"), py::arg("b"), doc::kCz)
        .def("crx", &Circuit::crx, py::arg("control"), py::arg("target"), py::arg("theta"), doc::kCrx)
        .def("cry", &Circuit::cry, py::arg("control"), py::arg("target"), py::arg("theta"), doc::kCry)
        .def("crz", &Circuit::crz, py::arg("control"), py::arg("target"), py::arg("theta"), doc::kCrz)
        .def("cu", &Circuit::cu, py::arg("control"), py::arg("target"), py::arg("theta"), py::arg("phi"),
             py::arg("lam"), doc::kCu)
        .def("swap", &Circuit::swap, py::arg("a"), py::arg("b"), doc::kSwap)
        .def("ccx", &Circuit::ccx, py::arg("control1"), py::arg("control2"), py::arg("target"), doc::kCcx)
        .def("cswap", &Circuit::cswap, py::arg("control"), py::arg("a"), py::arg("b"), doc::kCswap)
        .def("cp", &Circuit::cp, py::arg("a"), py::arg("b"), py::arg("lam"), doc::kCp)
        .def("barrier", py::overload_cast<const std::string&>(&Circuit::barrier), py::arg("label") = "",
             doc::kBarrierAll)
        .def("barrier", py::overload_cast<Qubits, const std::string&>(&Circuit::barrier), py::arg("qubits"),
             py::arg("label") = "", doc::kBarrierSome)
        .def("measure", &Circuit::measure, py::arg("qubit"), py::arg("clbit"), doc::kMeasure)
        .def("measure_all", &Circuit::measure_all, doc::kMeasureAll)
        .def("probe", &Circuit::probe, py::arg("label") = "", doc::kProbe)
        .def("append", &Circuit::append, py::arg("sub"), py::arg("qubits"), py::arg("name") = "", doc::kAppend)
        .def("decompose", &Circuit::decompose, doc::kDecompose)
        .def("print", &draw_circuit, doc::kCircuitPrint)
        .def("__str__", &draw_circuit)
        .def("__repr__",
             [](const Circuit& c) { return "<zel.Circuit n_qubits=" + std::to_string(c.n_qubits) + ">"; });
}

}  // namespace zel::python
