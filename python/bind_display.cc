/*
 * Adds the human-readable displays to classes that are already registered: draw, IPython's pretty
 * printer, HTML blocks and the repr of probed runs. bind_displays looks each class up by name in
 * the module, so it has to run after the functions that register them. Circuits are drawn as text
 * at a chosen fold width, while states, density matrices and probed runs go through a summary text
 * that the plain and the HTML display share.
 */
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bindings.h"
#include "circuit/circuit.h"
#include "backends/density_matrix.h"
#include "circuit/state.h"
#include "convert.h"
#include "docstrings.h"
#include "draw/display.h"
#include "draw/draw.h"
#include "circuit/interrupt.h"
#include "statevector/single_state.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// A notebook shows this many nonzero amplitudes of a State.
constexpr std::uint64_t kDisplayedAmplitudes = 16;

// The terminal's width when standard output is one, else 80.
std::uint64_t default_fold() {
    // Looked up on every call, so a stdout replaced later, as notebooks and test runners do, is
    // respected. It can also be None, in a process without a console.
    const py::object out = py::module_::import("sys").attr("stdout");
    try {
        if (!out.is_none() && out.attr("isatty")().cast<bool>())
            return py::module_::import("shutil").attr("get_terminal_size")().attr("columns").cast<std::uint64_t>();
    } catch (const py::error_already_set&) {
        // A replaced stdout without isatty is not a terminal.
    }
    return 80;
}

// None means the width found now, and 0 is passed on as no folding. The argument is signed so that
// -1 reaches this message and not a general conversion error.
std::uint64_t fold_width(const std::optional<std::int64_t>& fold) {
    if (!fold) return default_fold();
    if (*fold < 0) throw py::value_error("draw: fold must be a width of at least 0 (0: no fold), not " + std::to_string(*fold));
    return static_cast<std::uint64_t>(*fold);
}

// The lambda refers to fold by reference, so it must run before this function returns.
std::string draw_folded(const Circuit& circuit, std::uint64_t fold) {
    return on_copy_without_gil(circuit, [&](const Circuit& c) { return draw_circuit(c, DrawOptions{fold, check_interrupt}); });
}

// Defines the displays of a result type: IPython's pretty printer and an HTML block, both from one
// summary text.
template <class T, class Summary>
void def_notebook_display(py::module_& m, const char* name, Summary summary) {
    // Borrows the class object that the module already holds, so a missing name raises
    // AttributeError at import. T must be the type registered under that name, as the cast does
    // not check it.
    auto cls = py::reinterpret_borrow<py::class_<T>>(m.attr(name));
    cls.def(
           "_repr_pretty_",
           [summary](const T& value, const py::object& printer, bool) { printer.attr("text")(summary(value)); },
           py::arg("p"), py::arg("cycle"))
        .def("_repr_html_", [summary](const T& value) { return html_preformatted(summary(value)); });
}

// A probed run: its probes' labels, then the final state as a State shows itself.
template <class RunT>
std::string probe_run_summary(const RunT& run) {
    // Two probes a and b read "2 probes: 'a', 'b'", and a run without probes reads "0 probes",
    // since the loop adds the colon only with the first label.
    std::string text = std::to_string(run.probes.size()) + (run.probes.size() == 1 ? " probe" : " probes");
    for (std::size_t i = 0; i < run.probes.size(); ++i) text += (i == 0 ? ": '" : ", '") + run.probes[i].first + "'";
    return text + "\nfinal " + state_summary(run.final, kDisplayedAmplitudes);
}

// The repr lambda keeps the name pointer itself, so name must live as long as the class; the
// callers pass string literals.
template <class RunT>
void def_probe_run_displays(py::module_& m, const char* name) {
    auto cls = py::reinterpret_borrow<py::class_<RunT>>(m.attr(name));
    cls.def("__repr__", [name](const RunT& run) {
        // Stays on one line and leaves the amplitudes out. The qubit count is derived from the
        // length of the final state.
        std::string text = "<zel." + std::string(name) + " of " +
                           detail::qubit_count(detail::qubits_of_size(run.final.size())) + ", " +
                           std::to_string(run.probes.size()) + (run.probes.size() == 1 ? " probe" : " probes");
        for (std::size_t i = 0; i < run.probes.size(); ++i)
            text += (i == 0 ? ": '" : ", '") + run.probes[i].first + "'";
        return text + ">";
    });
    def_notebook_display<RunT>(m, name, [](const RunT& run) { return probe_run_summary(run); });
}

}  // namespace

// The pretty printer folds circuits at the terminal's width, whereas the HTML form passes 0 and
// keeps long rows whole.
void bind_displays(py::module_& m) {
    auto circuit = py::reinterpret_borrow<py::class_<Circuit>>(m.attr("Circuit"));
    circuit
        .def(
            "draw", [](const Circuit& c, std::optional<std::int64_t> fold) { return draw_folded(c, fold_width(fold)); },
            py::arg("fold") = py::none(), doc::kCircuitDraw)
        .def(
            "_repr_pretty_",
            [](const Circuit& c, const py::object& printer, bool) {
                printer.attr("text")(draw_folded(c, default_fold()));
            },
            py::arg("p"), py::arg("cycle"))
        .def("_repr_html_", [](const Circuit& c) { return html_preformatted(draw_folded(c, 0)); });
    auto state = py::reinterpret_borrow<py::class_<State>>(m.attr("State"));
    state
        .def(
            "_repr_pretty_",
            [](const State& s, const py::object& printer, bool) {
                printer.attr("text")(state_summary(s, kDisplayedAmplitudes));
            },
            py::arg("p"), py::arg("cycle"))
        .def("_repr_html_", [](const State& s) { return html_preformatted(state_summary(s, kDisplayedAmplitudes)); });
    def_notebook_display<SingleState>(m, "SingleState",
                                      [](const SingleState& s) { return state_summary(s, kDisplayedAmplitudes); });
    def_notebook_display<DensityMatrix>(
        m, "DensityMatrix", [](const DensityMatrix& rho) { return density_matrix_summary(rho, kDisplayedAmplitudes); });
    def_probe_run_displays<ProbeRun>(m, "ProbeRun");
    def_probe_run_displays<SingleProbeRun>(m, "SingleProbeRun");
}

}  // namespace zel::python
