/*
 * Makes the C++ Circuit and Gate usable from Python as Circuit and Operation. bind_circuit
 * registers both classes, attaches the builders, transforms, drawing, comparison and pickling to
 * Circuit, then hands over to bind_noise and bind_operation for the rest. Calls whose Python
 * arguments need work first, such as bind, order_parameters, kraus and unitary, go through small
 * functions that check and convert them before the Circuit is touched; plain builders bind
 * straight to the member function. Reading goes the other way: indexing and iteration hand out
 * Gate copies, whose properties turn C++ fields into tuples, arrays or None.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "angle.h"
#include "bindings.h"
#include "circuit/channel.h"
#include "circuit/circuit.h"
#include "circuit/compare.h"
#include "circuit/serialize.h"
#include "circuit/transform.h"
#include "convert.h"
#include "docstrings.h"
#include "draw/draw.h"
#include "circuit/interrupt.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// The tuple is created at its full length and its slots are filled in order, so an empty vector
// gives an empty tuple. Callers get an immutable Python value with no tie to the vector.
template <class T>
py::tuple as_tuple(const std::vector<T>& values) {
    py::tuple result(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) result[i] = py::cast(values[i]);
    return result;
}

// Serves both print and __str__. The 0 is the fold width, meaning no fold, so the text does not
// depend on the terminal; the draw method is the one that wraps rows. check_interrupt is passed
// along in the options for the drawing to call.
std::string draw_without_gil(const Circuit& circuit) {
    return on_copy_without_gil(circuit, [](const Circuit& c) { return draw_circuit(c, DrawOptions{0, check_interrupt}); });
}

// Operations are copies of the records, so they stay valid while their circuit grows.
void bind_operation(py::class_<Gate>& operation) {
    operation.def_property_readonly("name", [](const Gate& g) { return std::string(gate_info(g.kind).name); })
        .def_property_readonly("qubits", [](const Gate& g) { return as_tuple(g.qubits); })
        .def_property_readonly("params",
                               [](const Gate& g) {
                                   // Starts from the plain numbers and then overwrites the
                                   // symbolic positions, so params fixes the length and exprs must
                                   // not be longer. An empty exprs leaves only floats.
                                   py::tuple result = as_tuple(g.params);
                                   // An expression with a single step is shown as the Parameter of
                                   // its first name, and a longer one as the expression object
                                   // itself. With params of 0.5 and 0.0 and only the second
                                   // expression symbolic, Python sees 0.5 followed by a Parameter
                                   // or an expression.
                                   for (std::size_t i = 0; i < g.exprs.size(); ++i)
                                       if (g.exprs[i].symbolic())
                                           result[i] = g.exprs[i].steps.size() == 1
                                                           ? parameter_object(g.exprs[i].names.front())
                                                           : py::cast(g.exprs[i]);
                                   return result;
                               })
        .def_property_readonly("clbit",
                               [](const Gate& g) -> std::optional<std::uint64_t> {
                                   // None marks a gate that is not a measurement, which keeps it
                                   // apart from a measurement into classical bit 0.
                                   if (g.kind != GateKind::measure) return std::nullopt;
                                   return g.clbit;
                               })
        .def_property_readonly("label", [](const Gate& g) { return g.label; })
        // A copy of the snapshot: changing it in Python cannot reach the block.
        .def_property_readonly("sub",
                               [](const Gate& g) -> std::optional<Circuit> {
                                   // The test comes before the dereference because gates without a
                                   // block hold an empty sub.
                                   if (!g.sub) return std::nullopt;
                                   return *g.sub;
                               })
        .def_property_readonly("matrix",
                               [](const Gate& g) -> std::optional<py::array_t<std::complex<double>>> {
                                   if (g.kind != GateKind::unitary) return std::nullopt;
                                   // A unitary on n qubits has 2^n rows, so 2 qubits give a 4x4
                                   // array. The matrix field must hold dim * dim entries in
                                   // row-major order, since the array is built from the bare
                                   // pointer and the shape alone. With no base object given,
                                   // pybind11 copies the entries, so writing to the array leaves
                                   // the gate as it was.
                                   const auto dim = static_cast<py::ssize_t>(std::size_t{1} << g.qubits.size());
                                   return py::array_t<std::complex<double>>({dim, dim}, g.matrix.data());
                               }, doc::kOperationMatrix)
        .def("__eq__", &same_record, py::is_operator())
        .def("__repr__", [](const Gate& g) {
            // Going through Python's own repr of the tuple gives its usual form, so a gate named h
            // on qubit 0 reads "<zel.Operation h qubits=(0,)>", with the comma of a one-element
            // tuple.
            return "<zel.Operation " + std::string(gate_info(g.kind).name) + " qubits=" +
                   py::repr(as_tuple(g.qubits)).cast<std::string>() + ">";
        });
    // clbits and value describe gates that work on several classical bits. A plain measurement
    // gives an empty clbits tuple here and reports its one bit through clbit instead.
    operation
        .def_property_readonly("clbits",
                               [](const Gate& g) -> py::tuple {
                                   if (g.kind == GateKind::if_test) return as_tuple(g.clbits);
                                   if (g.kind == GateKind::composite && g.sub) {
                                       // A block numbers its own classical bits from 0 to n_clbits
                                       // - 1. Position k of the result holds what map_clbit
                                       // returns for the block's bit k, so the length follows the
                                       // block and not the size of clbit_map.
                                       std::vector<std::uint64_t> bits(g.sub->n_clbits);
                                       for (std::uint64_t k = 0; k < bits.size(); ++k)
                                           bits[k] = map_clbit(g.clbit_map, k);
                                       return as_tuple(bits);
                                   }
                                   // Other gates give an empty tuple and not None, so Python code
                                   // can loop over clbits without testing the kind first.
                                   return py::tuple();
                               })
        .def_property_readonly("value", [](const Gate& g) -> std::optional<std::uint64_t> {
            // None is kept for gates that are not an if_test, because 0 is a value that a
            // condition can compare with.
            if (g.kind != GateKind::if_test) return std::nullopt;
            return g.value;
        });
}

using ComplexMatrix = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// Square matrices of the channel's size, flattened row-major.
void add_kraus(Circuit& c, std::vector<std::uint64_t> qubits, const std::vector<ComplexMatrix>& matrices) {
    // Runs before the shift below, so d can only be 2 or 4.
    if (qubits.size() != 1 && qubits.size() != 2)
        throw py::value_error("zel: kraus: acts on 1 or 2 qubits, got " + std::to_string(qubits.size()));
    const auto d = static_cast<py::ssize_t>(1u << qubits.size());
    std::vector<std::vector<std::complex<double>>> flat;
    // The shape has to be checked before the copy, which reads d * d entries whatever the array's
    // real size. For 2 qubits d is 4, so a 2x2 matrix is refused here and not read past its end.
    // An empty list skips the loop and reaches Circuit::kraus as an empty vector.
    for (const ComplexMatrix& m : matrices) {
        if (m.ndim() != 2 || m.shape(0) != d || m.shape(1) != d)
            throw py::value_error("kraus: each matrix must be " + std::to_string(d) + "x" + std::to_string(d) +
                                  " for " + std::to_string(qubits.size()) + " qubits");
        // The c_style flag of ComplexMatrix guarantees contiguous rows, so this pointer range is
        // the whole matrix in row-major order. A transposed or strided numpy array has been
        // converted to that layout before the function is entered.
        flat.emplace_back(m.data(), m.data() + d * d);
    }
    // qubits is moved only here, because the size checks and messages above still read it.
    c.kraus(std::move(qubits), flat);
}

// The member functions are bound directly, except kraus, whose matrices must be checked and
// flattened by add_kraus first. The names in py::arg are the keywords Python callers write, so
// renaming one breaks their code.
void bind_noise(py::class_<Circuit>& circuit) {
    circuit.def("x_error", &Circuit::x_error, py::arg("qubit"), py::arg("p"), doc::kXError)
        .def("y_error", &Circuit::y_error, py::arg("qubit"), py::arg("p"), doc::kYError)
        .def("z_error", &Circuit::z_error, py::arg("qubit"), py::arg("p"), doc::kZError)
        .def("pauli_channel_1", &Circuit::pauli_channel_1, py::arg("qubit"), py::arg("px"), py::arg("py"),
             py::arg("pz"), doc::kPauliChannel1)
        .def("pauli_channel_2", &Circuit::pauli_channel_2, py::arg("a"), py::arg("b"), py::arg("probabilities"),
             doc::kPauliChannel2)
        .def("depolarize1", &Circuit::depolarize1, py::arg("qubit"), py::arg("p"), doc::kDepolarize1)
        .def("depolarize2", &Circuit::depolarize2, py::arg("a"), py::arg("b"), py::arg("p"), doc::kDepolarize2)
        .def("amplitude_damp", &Circuit::amplitude_damp, py::arg("qubit"), py::arg("gamma"), doc::kAmplitudeDamp)
        .def("phase_damp", &Circuit::phase_damp, py::arg("qubit"), py::arg("lam"), doc::kPhaseDamp)
        .def("thermal_relaxation", &Circuit::thermal_relaxation, py::arg("qubit"), py::arg("t1"), py::arg("t2"),
             py::arg("time"), py::arg("excited_population") = 0.0, doc::kThermalRelaxation)
        .def("kraus", &add_kraus, py::arg("qubits"), py::arg("matrices"), doc::kKraus);
}

// A dict binds the parameters it names (the others stay); a sequence gives every value in order.
Circuit bind_values(const Circuit& circuit, const py::object& values) {
    // The two forms end in different overloads of Circuit::bind, one keyed by name and one by
    // position. Both return a new circuit and leave this one unchanged, unlike order_parameters.
    if (py::isinstance<py::dict>(values)) {
        std::unordered_map<std::string, double> by_name;
        // A key is either a str or an expression made of one step and one name, which is how a
        // bare Parameter looks. A compound expression is refused because it does not stand for a
        // single parameter that could take the value.
        for (const auto& [key, value] : values.cast<py::dict>()) {
            std::string name;
            if (py::isinstance<py::str>(key)) name = key.cast<std::string>();
            else if (py::isinstance<AngleExpr>(key) && key.cast<const AngleExpr&>().steps.size() == 1 &&
                     key.cast<const AngleExpr&>().names.size() == 1)
                name = key.cast<const AngleExpr&>().names.front();
            else
                throw py::type_error("bind keys must be Parameter objects or parameter names");
            // Messages quote the name, and a NUL would end them early; no parameter has one.
            if (name.find('\0') != std::string::npos)
                throw py::value_error("zel: the circuit has no parameter " + py::repr(key).cast<std::string>());
            // A dict can hold a Parameter and the str of its name as two separate keys. Both lead
            // to the same name, so the second emplace inserts nothing, returns false and raises,
            // where otherwise one of the two values would be dropped without notice.
            if (!by_name.emplace(name, float_argument(value, "bind: the value of '" + name + "'")).second)
                throw py::value_error("zel: parameter '" + name + "' is given twice");
        }
        return circuit.bind(by_name);
    }
    // str and bytes also count as sequences in Python, so they have to be excluded by name. Sets
    // and generators fail the sequence test, as they have no positions to match with parameters.
    if (py::isinstance<py::str>(values) || py::isinstance<py::bytes>(values) || !py::isinstance<py::sequence>(values))
        throw py::type_error("bind takes a dict of parameter values or a sequence of floats, not " + describe(values));
    std::vector<double> in_order;
    // Items are fetched by index through Python, so lists, tuples and other sequence types all
    // work. The length is read again on every pass, so a sequence that shrinks meanwhile ends the
    // loop. The index goes into the label, so that a message can point at the value concerned.
    for (std::size_t k = 0; k < py::len(values); ++k)
        in_order.push_back(float_argument(values[py::int_(k)], "bind: value " + std::to_string(k)));
    return circuit.bind(in_order);
}

// Parameter objects or names, in the order the caller wants them.
void order_parameters(Circuit& circuit, const py::sequence& order) {
    // Iterating a str yields its characters, so without this test "ab" would be taken as the two
    // parameters a and b.
    if (py::isinstance<py::str>(order)) throw py::type_error("order_parameters takes a sequence of parameters, not a str");
    std::vector<std::string> names;
    // Accepts the same kinds of key as bind_values, a str or a one-step, one-name expression, and
    // reduces each to its name. Repeated names are kept as they come and passed on.
    for (const py::handle key : order) {
        if (py::isinstance<py::str>(key)) names.push_back(key.cast<std::string>());
        else if (py::isinstance<AngleExpr>(key) && key.cast<const AngleExpr&>().steps.size() == 1 &&
                 key.cast<const AngleExpr&>().names.size() == 1)
            names.push_back(key.cast<const AngleExpr&>().names.front());
        else
            throw py::type_error("order_parameters takes Parameter objects or parameter names");
    }
    // Reached only when the whole sequence has been converted, so a wrong key raises before the
    // circuit is changed.
    circuit.order_parameters(names);
}

// Follows Python's indexing: a negative index counts from the end. With 3 operations, -1 becomes 2
// and -3 becomes 0, while 3 and -4 raise IndexError. The size is made signed first so that the
// addition and the comparisons work on negative numbers. The gate is returned by value.
Gate operation_at(const Circuit& circuit, std::int64_t index) {
    const auto size = static_cast<std::int64_t>(circuit.nodes.size());
    if (index < 0) index += size;
    if (index < 0 || index >= size) throw py::index_error("circuit index out of range");
    return circuit.nodes[static_cast<std::size_t>(index)].gate;
}

}  // namespace

void bind_circuit(py::module_& m) {
    using Qubits = std::vector<std::uint64_t>;
    using Q = std::uint64_t;
    // Both classes are registered before any method is defined, so that pybind11 can write their
    // Python names into the signatures of methods that take or return them.
    py::class_<Circuit> circuit(m, "Circuit", doc::kCircuit);
    py::class_<Gate> operation(m, "Operation", doc::kOperation);
    circuit
        .def(
            "__init__",
            [](py::handle self, Q n_qubits, std::string name, bool dynamic) {
                // self arrives as a bare handle because there is no C++ Circuit behind it until
                // __init__ has run. The lambda captures by reference and moves name out, so it has
                // to run before this call returns, and a second run would find name already moved
                // from.
                build_once<Circuit>(self, "__init__", [&] { return Circuit(n_qubits, std::move(name), dynamic); });
            },
            py::arg("n_qubits"), py::arg("name") = "", py::arg("dynamic") = false)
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
        .def("measure", &Circuit::measure, py::arg("qubit"), py::arg("clbit"), py::arg("flip") = py::none(),
             py::arg("readout") = py::none(), doc::kMeasure)
        .def("measure_all", &Circuit::measure_all, doc::kMeasureAll)
        .def("probe", &Circuit::probe, py::arg("label") = "", doc::kProbe)
        .def("append", py::overload_cast<const Circuit&, Qubits, const std::string&>(&Circuit::append), py::arg("sub"), py::arg("qubits"), py::arg("name") = "", doc::kAppend)
        .def("decompose", &Circuit::decompose, doc::kDecompose)
        .def_property_readonly("parameters",
                               [](const Circuit& c) {
                                   // A new list is built on each access, in the order that
                                   // parameters() gives, so editing it does not alter the circuit.
                                   py::list result;
                                   for (const std::string& name : c.parameters()) result.append(parameter_object(name));
                                   return result;
                               })
        .def("bind", &bind_values, py::arg("values"), doc::kBind)
        .def("order_parameters", &order_parameters, py::arg("order"), doc::kOrderParameters)
        .def("print", &draw_without_gil, doc::kCircuitPrint)
        .def("__str__", &draw_without_gil)
        .def("__repr__",
             [](const Circuit& c) { return "<zel.Circuit n_qubits=" + std::to_string(c.n_qubits) + ">"; })
        .def("__len__", [](const Circuit& c) { return c.nodes.size(); })
        .def("__getitem__", &operation_at, py::arg("index"))
        .def("__iter__",
             [](const Circuit& c) {
                 // All gates are copied into a list before iteration starts. A Python loop that
                 // appends to the circuit it walks therefore sees just the operations present at
                 // the start, and the iterator holds no reference into nodes, which may reallocate
                 // as it grows.
                 py::list operations;
                 for (const Node& node : c.nodes) operations.append(py::cast(node.gate));
                 return py::iter(operations);
             })
        .def(
            "__eq__",
            [](const Circuit& a, const Circuit& b) {
                // Snapshots cost O(1) and keep another thread's appends away while the lock is free.
                const auto left = a.snapshot(), right = b.snapshot();
                // The comparison reads C++ data only, so it can run without the interpreter lock.
                // The lock is taken again when the scope ends, before pybind11 turns the bool into
                // a Python object.
                py::gil_scoped_release release;
                return same_structure(*left, *right);
            },
            py::is_operator())
        .def("__getstate__", [](const Circuit& c) { return py::bytes(encode_circuit(c)); }, py::pos_only())
        .def("__reduce_ex__", &reduce_through_state, py::arg("protocol"))
        .def("__copy__", [](const Circuit& c) { return Circuit(c); })
        .def("__deepcopy__", [](const Circuit& c, const py::dict&) { return Circuit(c); }, py::arg("memo"));
    // Registered after the rest so that the older members keep their places.
    circuit.def_property_readonly("dynamic", &Circuit::is_dynamic, doc::kDynamic)
        .def("reset", &Circuit::reset, py::arg("qubit"), doc::kReset)
        .def("if_test", &Circuit::if_test, py::arg("clbits"), py::arg("value"), py::arg("sub"), py::arg("qubits"),
             py::arg("label") = "", doc::kIfTest)
        .def("append", py::overload_cast<const Circuit&, Qubits, Qubits, const std::string&>(&Circuit::append),
             py::arg("sub"), py::arg("qubits"), py::arg("clbits"), py::arg("name") = "", doc::kAppendMapped);
    // The toolkit's builders and circuit operations, registered after the original members.
    circuit
        .def("sx", &Circuit::sx, py::arg("qubit"), doc::kSx)
        .def("sxdg", &Circuit::sxdg, py::arg("qubit"), doc::kSxdg)
        .def("p", &Circuit::p, py::arg("qubit"), py::arg("lam"), doc::kP)
        .def("rxx", &Circuit::rxx, py::arg("a"), py::arg("b"), py::arg("theta"), doc::kRxx)
        .def("ryy", &Circuit::ryy, py::arg("a"), py::arg("b"), py::arg("theta"), doc::kRyy)
        .def("rzz", &Circuit::rzz, py::arg("a"), py::arg("b"), py::arg("theta"), doc::kRzz)
        .def("rzx", &Circuit::rzx, py::arg("a"), py::arg("b"), py::arg("theta"), doc::kRzx)
        .def("iswap", &Circuit::iswap, py::arg("a"), py::arg("b"), doc::kIswap)
        .def("ecr", &Circuit::ecr, py::arg("a"), py::arg("b"), doc::kEcr)
        .def("csx", &Circuit::csx, py::arg("control"), py::arg("target"), doc::kCsx)
        .def("ccz", &Circuit::ccz, py::arg("a"), py::arg("b"), py::arg("c"), doc::kCcz)
        .def("mcx", &Circuit::mcx, py::arg("controls"), py::arg("target"), doc::kMcx)
        .def(
            "unitary",
            [](Circuit& c, const py::object& matrix, Qubits qubits) {
                std::vector<py::ssize_t> shape;
                // complex_entries also reports the array's shape, and the next check reads two
                // extents from it. Squareness is tested here because the flattened entries no
                // longer show it: a 2x8 and a 4x4 matrix both give 16 numbers.
                std::vector<std::complex<double>> entries = complex_entries(matrix, 2, &shape);
                if (shape[0] != shape[1]) throw py::value_error("zel: the matrix of a unitary must be square");
                c.unitary(std::move(entries), std::move(qubits));
            },
            py::arg("matrix"), py::arg("qubits"), doc::kUnitaryGate)
        .def("inverse", [](const Circuit& c) { return inverse(c); }, doc::kInverse)
        .def("compose", &compose, py::arg("other"), py::arg("qubits") = py::none(), doc::kCompose)
        .def("__add__",
             [](const Circuit& c, const Circuit& other) {
                 // The operator leaves no room to say which qubits the other circuit should act
                 // on, so only equal widths are accepted. For different widths there is compose,
                 // which takes a qubits argument; passing nullopt below equals leaving that
                 // argument out.
                 if (c.n_qubits != other.n_qubits)
                     throw py::value_error("zel: + joins circuits of equal width, got " + std::to_string(c.n_qubits) +
                                           " and " + std::to_string(other.n_qubits) + " qubits");
                 return compose(c, other, std::nullopt);
             },
             py::is_operator())
        .def("copy", [](const Circuit& c) { return Circuit(c); }, doc::kCopy)
        .def("depth", [](const Circuit& c) { return depth(c); }, doc::kDepth)
        .def(
            "count_ops",
            [](const Circuit& c) {
                py::dict result;
                // Keys go in as they are met, so the dict keeps the order in which count_ops lists
                // the names.
                for (const auto& [name, count] : count_ops(c)) result[py::str(name)] = count;
                return result;
            },
            doc::kCountOps);
    run_on_built_objects(circuit, "__init__");
    // Reads back the bytes that __getstate__ writes with encode_circuit, so the two formats must
    // change together.
    def_setstate(circuit, [](const py::bytes& bytes) { return decode_circuit(bytes_view(bytes)); });
    bind_noise(circuit);
    bind_operation(operation);
    // A symmetric error is a flip; an asymmetric one has no single probability, so only readout shows it.
    operation.def_property_readonly("flip", [](const Gate& g) { return g.flip_one ? std::nullopt : g.flip; });
    // Tests flip alone. A measurement with both flip and flip_one set therefore gives None for
    // flip but a pair of probabilities here, and one without flip gives None for both.
    operation.def_property_readonly("readout", [](const Gate& g) {
        return g.flip ? std::optional<std::pair<double, double>>(readout_of(g)) : std::nullopt;
    });
    operation.def_property_readonly(
        "kraus",
        [](const Gate& g) -> std::optional<std::vector<py::array_t<std::complex<double>>>> {
            if (!is_channel(g.kind)) return std::nullopt;
            // A channel on 1 qubit has 2x2 operators and one on 2 qubits has 4x4, the same rule as
            // for matrix.
            const auto dim = static_cast<py::ssize_t>(std::size_t{1} << g.qubits.size());
            std::vector<py::array_t<std::complex<double>>> result;
            // Each array copies its entries, since no base object is passed, and so outlives the
            // KrausMatrix values, which last only for the loop. The shape is spelled out as a
            // vector because emplace_back cannot deduce a type from bare braces.
            for (const KrausMatrix& k : kraus_operators(g)) result.emplace_back(std::vector<py::ssize_t>{dim, dim}, k.data());
            return result;
        },
        doc::kOperationKraus);
}

}  // namespace zel::python
