#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "statevector/executor.h"
#include "run_options.h"
#include "statevector/run.h"

namespace py = pybind11;

namespace zel::python {

void bind_run_functions(py::module_& m) {
    m.def(
        "run",
        [](const Circuit& circuit, const std::string& fusion, const std::string& precision) {
            const RunOptions options = parse_run_options(fusion, precision);
            return on_copy_without_gil(circuit, [&](const Circuit& c) { return run(c, options); });
        },
        py::arg("circuit"), py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double", doc::kRun);
    m.def("set_num_threads", &set_num_threads, py::arg("threads"), doc::kSetNumThreads);
    m.def("num_threads", &num_threads, doc::kNumThreads);
}

void bind_probe_run(py::module_& m) {
    py::class_<ProbeRun>(m, "ProbeRun", doc::kProbeRun)
        .def_property_readonly(
            "final", [](const ProbeRun& run) -> const State& { return run.final; },
            py::return_value_policy::reference_internal)
        .def_property_readonly("probes", [](py::object self) {
            const auto& run = self.cast<const ProbeRun&>();
            py::list captures;
            for (const auto& [label, state] : run.probes)
                captures.append(py::make_tuple(label, py::cast(&state, py::return_value_policy::reference_internal, self)));
            return captures;
        });
    m.def(
        "run_with_probes",
        [](const Circuit& circuit, const std::string& fusion, const std::string& precision) {
            const RunOptions options = parse_run_options(fusion, precision);
            return on_copy_without_gil(circuit, [&](const Circuit& c) { return run_with_probes(c, options); });
        },
        py::arg("circuit"), py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double",
        doc::kRunWithProbes);
}

}  // namespace zel::python
