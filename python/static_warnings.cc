#include "static_warnings.h"

#include "bindings.h"

#include <string>

#include "circuit/locate.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// Owned by the module, which is never unloaded.
PyObject* block_measurement_warning = nullptr;

}  // namespace

void bind_warnings(py::module_& m) {
    block_measurement_warning = PyErr_NewExceptionWithDoc("_zelpy.BlockMeasurementWarning",
                                                          doc::kBlockMeasurementWarning, PyExc_UserWarning, nullptr);
    if (!block_measurement_warning) throw py::error_already_set();
    m.add_object("BlockMeasurementWarning", py::reinterpret_borrow<py::object>(block_measurement_warning));
}

void warn_static_measurements(const Circuit& circuit) {
    // A dynamic circuit's register covers the bits its blocks write.
    if (circuit.is_dynamic()) return;
    const std::string where = locate_gate(circuit, [](const Gate& g) { return g.kind == GateKind::measure; }, true);
    if (where.empty()) return;
    const std::string message =
        "the circuit measures inside a block (" + where +
        "), and a static circuit's register holds only its top-level measurements, so those results are "
        "not counted; to count them, build the circuit with Circuit(n, dynamic=True) or sample its "
        "decompose()";
    // stacklevel 1 names the Python line that called the library.
    if (PyErr_WarnEx(block_measurement_warning, message.c_str(), 1) != 0) throw py::error_already_set();
}

}  // namespace zel::python
