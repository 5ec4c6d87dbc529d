/*
 * Exposes NoiseModel to Python as _NoiseModel, along with the free function pauli_twirl. A model
 * starts from five numeric rates and an idle channel, gains gate, reset and readout errors through
 * the add methods, and is then applied to a circuit. Kinds arrive from Python as strings and are
 * looked up in the gate table before they reach the model.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "circuit/channel.h"
#include "circuit/noise_model.h"
#include "circuit/ops/gate_row.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// Searches the gate table from the start for an exact, case-sensitive match. An unknown name
// raises ValueError, with context telling the user which argument or method it came from.
GateKind kind_named(const std::string& name, const char* context) {
    for (const GateRow& row : gate_rows())
        if (row.name == name) return row.kind;
    throw py::value_error(std::string("NoiseModel: ") + context + ": unknown kind '" + name + "'");
}

}  // namespace

// The core of zel.NoiseModel, which keeps the rules for equality and pickling and hands them here.
void bind_noise_model(py::module_& m) {
    py::class_<NoiseModel>(m, "_NoiseModel")
        .def(py::init([](double after_1q, double after_2q, double before_measure, double after_reset, double idle,
                         const std::string& idle_channel) {
                 NoiseModel model;
                 model.after_1q = after_1q;
                 model.after_2q = after_2q;
                 model.before_measure = before_measure;
                 model.after_reset = after_reset;
                 model.idle = idle;
                 model.idle_channel = kind_named(idle_channel, "idle_channel");
                 // Runs once all six fields are set, so that it sees the whole model; if it
                 // throws, Python gets no object.
                 model.check();
                 return model;
             }),
             py::arg("after_1q"), py::arg("after_2q"), py::arg("before_measure"), py::arg("after_reset"),
             py::arg("idle"), py::arg("idle_channel"))
        .def(
            "add_gate_error",
            [](NoiseModel& model, const Circuit& error, std::optional<std::vector<std::string>> gates,
               std::optional<std::vector<std::uint64_t>> qubits) {
                std::vector<GateKind> kinds;
                if (gates)
                    for (const std::string& name : *gates) kinds.push_back(kind_named(name, "add_gate_error"));
                // None and an empty list would both reach the model as an empty vector of kinds.
                // None is let through, while an explicitly empty list is refused here so that the
                // two are not confused.
                if (gates && kinds.empty()) throw py::value_error("NoiseModel: add_gate_error: gates is empty");
                // The qubits are still optional at this point, so unlike the gates, None and an
                // empty list remain distinct for the model.
                model.add_gate_error(error, std::move(kinds), std::move(qubits));
            },
            py::arg("error"), py::arg("gates"), py::arg("qubits"))
        .def("add_reset_error", &NoiseModel::add_reset_error, py::arg("error"), py::arg("qubit"))
        .def("add_readout_error", &NoiseModel::add_readout_error, py::arg("p1_given_0"), py::arg("p0_given_1"),
             py::arg("qubit"))
        .def("apply", &NoiseModel::apply, py::arg("circuit"));
    m.def("pauli_twirl", &pauli_twirl, py::arg("circuit"), doc::kPauliTwirl);
}

}  // namespace zel::python
