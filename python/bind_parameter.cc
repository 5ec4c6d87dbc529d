/*
 * Exposes symbolic gate angles to Python: ParameterExpression wraps AngleExpr, and Parameter is
 * the subclass for a single named symbol. Arithmetic goes through AngleExpr::combine, with plain
 * numbers first wrapped as constant expressions, and the result is a list of names plus a list of
 * steps. Pickling writes those two lists for an expression but just the name for a Parameter, and
 * the restoring functions check what they read before they build an object.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <tuple>
#include <vector>

#include "bindings.h"
#include "circuit/parameter.h"
#include "convert.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {
namespace {

using Op = AngleExpr::Op;

// Wraps a number so that mixed arithmetic can use the same combine call as two expressions.
AngleExpr constant(double x) { return AngleExpr::constant(x); }

// Saves the pair (names, steps), each step as an (operation number, value, name index) triple.
// expression_from_state reads this exact layout, so the two must change together; renumbering Op
// would also change the meaning of saved expressions.
py::tuple expression_state(const AngleExpr& e) {
    py::list steps;
    for (const AngleExpr::Step& s : e.steps) steps.append(py::make_tuple(static_cast<int>(s.op), s.value, s.name));
    return py::make_tuple(e.names, steps);
}

// The saved state of an expression comes from a pickle stream, which may hold anything: every part
// that does not convert is a malformed expression, like a program that does not add up.
AngleExpr expression_from_state(const py::tuple& state) {
    AngleExpr e;
    try {
        // Thrown as a cast_error so that a wrong length reaches the same handler, and the same
        // message, as a part of the wrong type.
        if (state.size() != 2) throw py::cast_error();
        e.names = state[0].cast<std::vector<std::string>>();
        for (const auto& item : state[1].cast<py::list>()) {
            auto [op, value, name] = item.cast<std::tuple<int, double, std::uint32_t>>();
            // The range is checked while op is still an int, before the cast to Op. The test takes
            // negate as the highest operation, so an operation added after it would be refused
            // here until the bound moves.
            if (op < 0 || op > static_cast<int>(Op::negate)) throw py::cast_error();
            e.steps.push_back({static_cast<Op>(op), value, name});
        }
    } catch (const py::cast_error&) {
        throw py::value_error("zel: a parameter expression is malformed");
    }
    // An expression without steps has nothing to evaluate, so it is refused even though all its
    // parts converted.
    if (e.steps.empty()) throw py::value_error("zel: a parameter expression is malformed");
    // Runs after the loop because it judges the program as a whole, where the loop looks at one
    // step at a time.
    check_expression(e);
    return e;
}

Parameter parameter_from_state(const py::tuple& state) {
    // The size is tested first, so state[0] is read only when it exists.
    if (state.size() != 1 || !py::isinstance<py::str>(state[0]))
        throw py::value_error("zel: a pickled Parameter holds one name");
    return Parameter(text_argument(state[0], "a pickled Parameter's name"));
}

}  // namespace

// Makes a new Python Parameter on each call, so two objects for the same name are distinct and
// should be compared with ==, not with "is".
py::object parameter_object(const std::string& name) { return py::cast(Parameter(name)); }

void bind_parameters(py::module_& m) {
    py::class_<AngleExpr> expression(m, "ParameterExpression", doc::kParameterExpression);
    // pybind11 tries overloads in the order they are defined, so the expression form is tried
    // before the number form. The reflected methods put the constant on the left: 2 - a becomes
    // combine(constant(2), subtract, a), which matters because subtraction does not commute.
    expression
        .def_property_readonly("parameters",
                               [](const AngleExpr& e) {
                                   // The names are turned into new Parameter objects in their
                                   // stored order.
                                   py::list result;
                                   for (const std::string& name : e.names) result.append(parameter_object(name));
                                   return result;
                               })
        .def("__add__", [](const AngleExpr& a, const AngleExpr& b) { return AngleExpr::combine(a, Op::add, b); },
             py::is_operator())
        .def("__add__", [](const AngleExpr& a, double b) { return AngleExpr::combine(a, Op::add, constant(b)); },
             py::is_operator())
        .def("__radd__", [](const AngleExpr& a, double b) { return AngleExpr::combine(constant(b), Op::add, a); },
             py::is_operator())
        .def("__sub__",
             [](const AngleExpr& a, const AngleExpr& b) { return AngleExpr::combine(a, Op::subtract, b); },
             py::is_operator())
        .def("__sub__",
             [](const AngleExpr& a, double b) { return AngleExpr::combine(a, Op::subtract, constant(b)); },
             py::is_operator())
        .def("__rsub__",
             [](const AngleExpr& a, double b) { return AngleExpr::combine(constant(b), Op::subtract, a); },
             py::is_operator())
        .def("__mul__",
             [](const AngleExpr& a, const AngleExpr& b) { return AngleExpr::combine(a, Op::multiply, b); },
             py::is_operator())
        .def("__mul__",
             [](const AngleExpr& a, double b) { return AngleExpr::combine(a, Op::multiply, constant(b)); },
             py::is_operator())
        .def("__rmul__",
             [](const AngleExpr& a, double b) { return AngleExpr::combine(constant(b), Op::multiply, a); },
             py::is_operator())
        .def("__truediv__",
             [](const AngleExpr& a, const AngleExpr& b) { return AngleExpr::combine(a, Op::divide, b); },
             py::is_operator())
        .def("__truediv__",
             [](const AngleExpr& a, double b) { return AngleExpr::combine(a, Op::divide, constant(b)); },
             py::is_operator())
        .def("__neg__", [](const AngleExpr& a) { return AngleExpr::negate(a); })
        .def("__pos__", [](const AngleExpr& a) { return a; })
        .def("__eq__", [](const AngleExpr& a, const AngleExpr& b) { return a == b; }, py::is_operator())
        .def("__hash__", [](const AngleExpr& a) { return py::hash(py::str(a.text())); })
        .def("__str__", &AngleExpr::text)
        .def("__repr__", [](const AngleExpr& a) { return "ParameterExpression(" + a.text() + ")"; })
        .def("__getstate__", &expression_state, py::pos_only())
        .def("__reduce_ex__", &reduce_through_state, py::arg("protocol"));
    def_setstate<py::tuple>(expression, &expression_from_state);

    // The base class must be registered first, or pybind11 refuses this registration. Through it,
    // a Parameter inherits the arithmetic and equality and is accepted wherever an expression is
    // expected. Unary plus returns the base type by value, so +p is a ParameterExpression.
    py::class_<Parameter, AngleExpr> parameter(m, "Parameter", doc::kParameter);
    // The hash uses the same text rule as the base class, so a Parameter and an expression with
    // the same text hash alike. Pickling is redefined because the inherited state is a (names,
    // steps) pair, while parameter_from_state expects a tuple with one name.
    parameter.def(py::init<std::string>(), py::arg("name"))
        .def_property_readonly("name", [](const Parameter& p) { return p.names.front(); })
        .def("__hash__", [](const Parameter& p) { return py::hash(py::str(p.text())); })
        .def("__repr__", [](const Parameter& p) { return "Parameter(" + p.names.front() + ")"; })
        .def("__getstate__", [](const Parameter& p) { return py::make_tuple(p.names.front()); }, py::pos_only())
        .def("__reduce_ex__", &reduce_through_state, py::arg("protocol"));
    def_setstate<py::tuple>(parameter, &parameter_from_state);
}

}  // namespace zel::python
