/*
 * Binds reading and writing of QASM text, with the lock released around the conversion and, for
 * writing, a copy of the circuit to work on.
 */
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
        [](const Circuit& circuit, bool exact, const std::string& noise) {
            // Any other word is refused before the circuit is copied, so the flag below can treat
            // whatever is not "drop" as "raise".
            if (noise != "raise" && noise != "drop")
                throw py::value_error("to_qasm: noise must be \"raise\" or \"drop\", got \"" + noise + "\"");
            const bool drop = noise == "drop";
            return on_copy_without_gil(circuit, [exact, drop](const Circuit& c) { return to_qasm(c, exact, drop); });
        },
        py::arg("circuit"), py::arg("exact") = false, py::arg("noise") = "raise", doc::kToQasm);
}

}  // namespace zel::python
