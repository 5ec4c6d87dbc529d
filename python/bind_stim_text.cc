/*
 * Gives Python the StimProgram class, a circuit with its detector and observable record sets and
 * coordinates, and the conversions from and to Stim text. The record sets have two possible
 * sources: a circuit with annotations supplies them itself, otherwise they are the ones stored in
 * the program. make_program keeps the two from being mixed, and the properties read through
 * sets_of, which picks the source. Conversions between text and program run with the interpreter
 * lock released, after Python values have been copied into C++ ones.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "circuit/channel.h"
#include "circuit/compare.h"
#include "convert.h"
#include "docstrings.h"
#include "stim_text/reader.h"
#include "stim_text/writer.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// Copies the sets into nested tuples, so {{0, 2}, {1}} becomes ((0, 2), (1,)). Tuples cannot be
// edited, so nobody takes the result for a live view of the program.
template <class T>
py::tuple tuples(const std::vector<std::vector<T>>& sets) {
    py::tuple result(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) result[k] = py::tuple(py::cast(sets[k]));
    return result;
}

bool annotated(const Circuit& c) {
    // Blocks are searched recursively, so an annotation deep inside a nested block counts as much
    // as one at the top level.
    for (const Node& node : c.nodes)
        if (is_annotation(node.gate.kind) || (node.gate.sub && annotated(*node.gate.sub))) return true;
    return false;
}

// A circuit with its own detector records is its own record sets, walked on each call.
StimProgram sets_of(const StimProgram& p) {
    // Callers get the record sets and detector coordinates from the result, not the circuit: an
    // empty one stands in, which spares a copy. Qubit coordinates are left out here too and have
    // to be read from the program itself.
    if (!annotated(p.circuit)) return {Circuit(0), p.detectors, p.observables, p.detector_coords, {}};
    // The walk needs no private copy of the circuit: the properties have no setters and `circuit`
    // returns a copy, so Python code cannot alter this one meanwhile. The lock is back before the
    // caller builds tuples.
    py::gil_scoped_release release;
    StimProgram derived = stim_program(p.circuit);
    derived.circuit = Circuit(0);
    return derived;
}

StimProgram make_program(const Circuit& circuit, std::vector<std::vector<std::uint64_t>> detectors,
                         std::vector<std::vector<std::uint64_t>> observables,
                         std::vector<std::vector<double>> detector_coords,
                         std::map<std::uint64_t, std::vector<double>> qubit_coords) {
    if (annotated(circuit)) {
        if (!detectors.empty() || !observables.empty() || !detector_coords.empty())
            throw py::value_error("StimProgram: the circuit has detectors or observables of its own; they are the "
                                  "program's, so pass no record sets");
        StimProgram program = stim_program(circuit);
        // Qubit coordinates may accompany an annotated circuit, unlike record sets. The argument
        // replaces whatever stim_program filled in, even when it is empty.
        program.qubit_coords = std::move(qubit_coords);
        return program;
    }
    for (auto* sets : {&detectors, &observables})
        for (auto& set : *sets) {
            // As the reader gives them: ascending, a record named twice cancelling.
            std::sort(set.begin(), set.end());
            // Sorting has put equal records side by side, so each run from i to j is one record
            // and its length decides. {5, 2, 5, 5, 2} sorts to {2, 2, 5, 5, 5}: 2 occurs twice and
            // drops out, 5 occurs three times and stays once.
            std::vector<std::uint64_t> odd;
            for (std::size_t i = 0; i < set.size();) {
                std::size_t j = i;
                while (j < set.size() && set[j] == set[i]) ++j;
                if ((j - i) % 2) odd.push_back(set[i]);
                i = j;
            }
            // A set that cancels to nothing stays as an empty set, so the detectors after it keep
            // their indices and the count compared below is unchanged.
            set = std::move(odd);
        }
    if (!detector_coords.empty() && detector_coords.size() != detectors.size())
        throw py::value_error("StimProgram: detector_coords needs one entry per detector (" +
                              std::to_string(detectors.size()) + "), got " + std::to_string(detector_coords.size()));
    // Without coordinates this adds one empty entry per detector, so the two lists have the same
    // length from here on. A program given no coordinates thus equals one given an empty entry for
    // each detector.
    detector_coords.resize(detectors.size());
    return {circuit, std::move(detectors), std::move(observables), std::move(detector_coords), std::move(qubit_coords)};
}

}  // namespace

void bind_stim_text(py::module_& m) {
    py::class_<StimProgram>(m, "StimProgram", doc::kStimProgram)
        .def(py::init(&make_program), py::arg("circuit"), py::arg("detectors") = std::vector<std::vector<std::uint64_t>>{},
             py::arg("observables") = std::vector<std::vector<std::uint64_t>>{},
             py::arg("detector_coords") = std::vector<std::vector<double>>{},
             py::arg("qubit_coords") = std::map<std::uint64_t, std::vector<double>>{})
        .def_property_readonly("circuit", [](const StimProgram& p) { return p.circuit; })
        .def_property_readonly("detectors", [](const StimProgram& p) { return tuples(sets_of(p).detectors); })
        .def_property_readonly("observables", [](const StimProgram& p) { return tuples(sets_of(p).observables); })
        .def_property_readonly("detector_coords",
                               [](const StimProgram& p) { return tuples(sets_of(p).detector_coords); })
        .def_property_readonly("qubit_coords",
                               [](const StimProgram& p) {
                                   py::dict result;
                                   for (const auto& [q, coords] : p.qubit_coords)
                                       result[py::int_(q)] = py::tuple(py::cast(coords));
                                   return result;
                               })
        .def_property_readonly("noiseless", [](const StimProgram& p) { return without_noise(p.circuit); },
                               doc::kStimProgramNoiseless)
        .def_property_readonly("num_measurements", [](const StimProgram& p) { return p.circuit.n_clbits; })
        .def("__repr__",
             [](const StimProgram& p) {
                 // Fetched once for both counts, since it may walk the whole circuit. The qubit
                 // and measurement counts come from p because the circuit in sets is empty.
                 const StimProgram sets = sets_of(p);
                 return "StimProgram(" + std::to_string(p.circuit.n_qubits) + " qubits, " +
                        std::to_string(p.circuit.n_clbits) + " measurements, " + std::to_string(sets.detectors.size()) +
                        " detectors, " + std::to_string(sets.observables.size()) + " observables)";
             })
        .def(
            "__eq__",
            [](const StimProgram& a, const StimProgram& b) {
                // Compares the stored members without going through sets_of, and leaves the
                // circuits to the end because && stops at the first difference. With
                // py::is_operator an operand of another type yields NotImplemented, so Python
                // falls back to its own comparison and no TypeError is raised.
                return a.detectors == b.detectors && a.observables == b.observables &&
                       a.detector_coords == b.detector_coords && a.qubit_coords == b.qubit_coords &&
                       same_structure(a.circuit, b.circuit);
            },
            py::is_operator());
    m.def(
        "from_stim_text",
        [](const py::object& source, std::uint64_t unroll_limit) {
            std::string text;
            if (py::isinstance<py::bytes>(source))
                text = std::string(bytes_view(source.cast<py::bytes>()));
            else
                text = source.cast<std::string>();
            // Released after the text has been copied, since the Python object must not be touched
            // without the lock.
            py::gil_scoped_release release;
            return from_stim_text(text, unroll_limit);
        },
        py::arg("text"), py::arg("unroll_limit") = kMaxUnrolledStimTargets, doc::kFromStimText);
    // The two overloads are tried in this order. A StimProgram can be written without a copy
    // because Python has no way to change it during the call.
    m.def(
        "to_stim_text", [](const StimProgram& program) { return to_stim_text(program); }, py::arg("program"),
        doc::kToStimText, without_gil());
    m.def(
        "to_stim_text",
        [](const Circuit& circuit) {
            // Gates can still be added to a Circuit from another thread, so this overload works on
            // a copy. stim_program first turns it into a program, which the same writer then
            // takes.
            return on_copy_without_gil(circuit, [](const Circuit& c) { return to_stim_text(stim_program(c)); });
        },
        py::arg("program"), doc::kToStimText);
}

}  // namespace zel::python
