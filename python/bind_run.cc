#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "points.h"
#include "statevector/points.h"
#include "statevector/executor.h"
#include "statevector/run.h"

namespace py = pybind11;

namespace zel::python {

void bind_run_functions(py::module_& m) {
    m.def(
        "run",
        [](const Circuit& circuit, const py::object& params) -> py::object {
            const std::optional<Points> points = read_points(params, circuit);
            if (!points || !points->batch)
                return py::cast(on_copy_without_gil(bound_or_same(circuit, points), run));
            std::vector<State> states(points->m);
            on_copy_without_gil(circuit, [&](const Circuit& c) {
                for_each_bound_point(c, points->values, points->m, true,
                                     [&](std::uint64_t i, const Circuit& bound) { states[i] = run(bound); });
            });
            py::list result;
            for (State& state : states) result.append(py::cast(std::move(state)));
            return result;
        },
        py::arg("circuit"), py::arg("params") = py::none(), doc::kRun);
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
        "run_with_probes", [](const Circuit& circuit) { return on_copy_without_gil(circuit, run_with_probes); },
        py::arg("circuit"), doc::kRunWithProbes);
}

}  // namespace zel::python
