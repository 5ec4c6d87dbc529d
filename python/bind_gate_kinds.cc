/*
 * Lets Python read the table of gate kinds: each GateRow appears as a GateKind whose properties
 * report its flags, inverse rule, Clifford steps and matrix. gate_kinds() returns the rows as a
 * list. Enum values become text through two name tables indexed by the enumerator's number, so
 * those tables must stay in step with the enums.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <iterator>
#include <string>
#include <vector>

#include "bindings.h"
#include "circuit/ops/gate_row.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// CAUTION: in the order of InverseRule.
constexpr const char* kInverseRuleNames[] = {
    "self", "partner", "negate_angles", "negate_and_swap_phases", "then_z_on_each", "conjugate_transpose",
    "matrix_adjoint", "block", "none",
};
// Relies on none being the last enumerator. A rule added before it without a name stops the build;
// two names in the wrong order would still pass.
static_assert(std::size(kInverseRuleNames) == static_cast<std::size_t>(InverseRule::none) + 1);

// Indexed by the number of a CliffordPrimitive in clifford_steps, so a new primitive needs its
// name at the matching position, and two_qubit has to list it if it takes two operands.
constexpr const char* kPrimitiveNames[] = {"h", "s", "sdg", "x", "y", "z", "cx", "cy", "cz", "swap"};

// Decides whether the second operand of a step is shown to Python.
bool two_qubit(CliffordPrimitive p) {
    return p == CliffordPrimitive::cx || p == CliffordPrimitive::cy || p == CliffordPrimitive::cz ||
           p == CliffordPrimitive::swap;
}

// Both checks come before kind_matrix is called, so it gets exactly the number of angles the row
// declares. A row with n_qubits of 0 is refused even if it is unitary, as no matrix size follows
// from it.
py::array_t<std::complex<double>> row_matrix(const GateRow& row, const std::vector<double>& params) {
    if (!row.has(kUnitary) || row.n_qubits == 0)
        throw py::value_error("GateKind.matrix: " + std::string(row.name) + " has no matrix of fixed width");
    if (params.size() != row.n_params)
        throw py::value_error("GateKind.matrix: " + std::string(row.name) + " takes " + std::to_string(row.n_params) +
                              " angles, got " + std::to_string(params.size()));
    const std::vector<Amplitude> m = kind_matrix(row.kind, params);
    const auto dim = static_cast<py::ssize_t>(std::size_t{1} << row.n_qubits);
    // A new array of this shape is contiguous and row-major, so the entries can be copied in one
    // run. That needs m to hold dim * dim numbers: 4 for one qubit, 16 for two.
    py::array_t<std::complex<double>> out({dim, dim});
    std::copy(m.begin(), m.end(), out.mutable_data());
    return out;
}

}  // namespace

void bind_gate_kinds(py::module_& m) {
    // The rows live for the whole program, so the records refer to them.
    py::class_<GateRow> cls(m, "GateKind", doc::kGateKind);
    cls.def_property_readonly("name", [](const GateRow& r) { return std::string(r.name); })
        .def_property_readonly("n_qubits", [](const GateRow& r) { return r.n_qubits; })
        .def_property_readonly("n_params", [](const GateRow& r) { return r.n_params; })
        .def_property_readonly("unitary", [](const GateRow& r) { return r.has(kUnitary); })
        .def_property_readonly("clifford", [](const GateRow& r) { return r.has(kClifford); })
        .def_property_readonly("diagonal", [](const GateRow& r) { return r.has(kDiagonal); })
        .def_property_readonly("real", [](const GateRow& r) { return r.has(kReal); })
        .def_property_readonly("pauli", [](const GateRow& r) { return r.has(kPauli); })
        .def_property_readonly("channel", [](const GateRow& r) { return r.has(kChannel); })
        .def_property_readonly("measurement_like", [](const GateRow& r) { return r.has(kMeasurementLike); })
        .def_property_readonly("block", [](const GateRow& r) { return r.has(kBlock); })
        .def_property_readonly("diagonal_operands",
                               [](const GateRow& r) {
                                   // Bit j of the mask stands for operand j, so a mask of binary
                                   // 101 gives (0, 2) and a mask of 0 gives an empty tuple.
                                   py::list operands;
                                   for (std::uint32_t j = 0; j < 32; ++j)
                                       if ((r.diagonal_mask >> j) & 1) operands.append(j);
                                   return py::tuple(operands);
                               })
        .def_property_readonly("qasm_name", [](const GateRow& r) { return std::string(r.qasm_name); })
        .def_property_readonly("label", [](const GateRow& r) { return std::string(r.label); })
        .def_property_readonly("doc", [](const GateRow& r) { return std::string(r.doc); })
        .def_property_readonly(
            "inverse", [](const GateRow& r) { return std::string(kInverseRuleNames[static_cast<int>(r.inverse)]); })
        .def_property_readonly("inverse_kind",
                               [](const GateRow& r) {
                                   // inverse_kind is read only under the partner rule, and the
                                   // other rules give None. Both branches are wrapped in
                                   // py::object because the conditional needs one common type.
                                   return r.inverse == InverseRule::partner ? py::object(py::str(
                                                                                  std::string(gate_row(r.inverse_kind).name)))
                                                                            : py::object(py::none());
                               })
        .def_property_readonly("clifford_steps",
                               [](const GateRow& r) {
                                   py::list steps;
                                   for (const CliffordStep& step : r.clifford_steps) {
                                       // Copied to int so that make_tuple yields Python integers
                                       // whatever type the fields have.
                                       const int a = step.a, b = step.b;
                                       // A one-qubit primitive shows its first operand only. Steps
                                       // thus look like ("h", (0,)) or ("cx", (0, 1)), and Python
                                       // can tell the arity from the length of the tuple.
                                       const py::tuple operands = two_qubit(step.primitive)
                                                                      ? py::tuple(py::make_tuple(a, b))
                                                                      : py::tuple(py::make_tuple(a));
                                       steps.append(py::make_tuple(
                                           kPrimitiveNames[static_cast<int>(step.primitive)], operands));
                                   }
                                   return steps;
                               })
        .def("matrix", &row_matrix, py::arg("params") = std::vector<double>{}, doc::kGateKindMatrix)
        .def("__repr__", [](const GateRow& r) { return "<zel.GateKind " + std::string(r.name) + ">"; });
    m.def(
        "gate_kinds",
        [] {
            py::list rows;
            // The policy must be given: for a bare pointer pybind11 would by default take
            // ownership and later delete a row that belongs to the table.
            for (const GateRow& row : gate_rows()) rows.append(py::cast(&row, py::return_value_policy::reference));
            return rows;
        },
        doc::kGateKinds);
}

}  // namespace zel::python
