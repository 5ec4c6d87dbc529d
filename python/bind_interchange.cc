#include <pybind11/pybind11.h>

#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "qasm/reader.h"
#include "qasm/writer.h"

namespace py = pybind11;

namespace zel::python {

void bind_interchange_functions(py::module_& m) {
    m.def("from_qasm", &from_qasm, py::arg("source"), doc::kFromQasm, without_gil());
    m.def(
        "to_qasm",
        [](const Circuit& circuit, bool exact) {
            return on_copy_without_gil(circuit, [exact](const Circuit& c) { return to_qasm(c, exact); });
        },
        py::arg("circuit"), py::arg("exact") = false, doc::kToQasm);
}

}  // namespace zel::python
