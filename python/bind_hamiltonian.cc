/*
 * Exposes PauliSum to Python as the Hamiltonian class, also reachable as PauliSum. Input takes one
 * path: the constructor and unpickling both call pauli_sum_from, which turns a string, a dict or
 * an iterable of pairs into parsed terms, and MPS.expval accepts its Hamiltonian the same way. The
 * operators copy their operands and leave them unchanged, and they neither merge nor reorder
 * terms. Iteration and pickling both hand out (coefficient, text) pairs, a form the constructor
 * can read back.
 */
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <complex>
#include <cstdint>
#include <string>

#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "statevector/pauli_sum.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// A coefficient is a real number; a complex one with a non-zero imaginary part would make the sum
// non-Hermitian.
double real_coefficient(const py::handle& value) {
    // A zero imaginary part is dropped, so 3+0j becomes 3.0, while 3+1j raises ValueError. A NaN
    // imaginary part also compares unequal to 0.0 and is refused.
    if (PyComplex_Check(value.ptr())) {
        const auto c = value.cast<std::complex<double>>();
        if (c.imag() != 0.0)
            throw py::value_error("zel: a Hamiltonian coefficient must be real, got " + py::repr(value).cast<std::string>());
        return c.real();
    }
    return float_argument(value, "a Hamiltonian coefficient");
}

// Takes the coefficient first, as in a (coefficient, Pauli) pair; a dict holds them the other way
// round, so its caller swaps them.
PauliTerm term_from(const py::handle& coefficient, const py::handle& pauli) {
    return PauliSum::parse_term(real_coefficient(coefficient), text_argument(pauli, "a Hamiltonian term's Pauli text"));
}

// Bit for bit, as Circuit and ParameterExpression compare their numbers: a NaN coefficient equals
// itself (so a pickled copy equals its original), and 0.0 and -0.0 differ.
bool same_terms(const PauliSum& a, const PauliSum& b) {
    // The sizes must match before the loop, which indexes both lists by the same i. Terms are
    // compared by position, so the same terms in another order make an unequal sum.
    if (a.terms.size() != b.terms.size()) return false;
    for (std::size_t i = 0; i < a.terms.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a.terms[i].coefficient) != std::bit_cast<std::uint64_t>(b.terms[i].coefficient) ||
            a.terms[i].factors != b.terms[i].factors || a.terms[i].width != b.terms[i].width)
            return false;
    return true;
}

// Works on a copy and touches nothing but the coefficients. A factor of 0.0 keeps the terms, so
// the length does not change.
PauliSum scaled(const PauliSum& h, double factor) {
    PauliSum out = h;
    for (PauliTerm& term : out.terms) term.coefficient = term.coefficient * factor;
    return out;
}

// Appends b's terms after a's without combining like terms: h + h has twice the length of h. Since
// out is a separate copy, a and b may be the same object.
PauliSum joined(const PauliSum& a, const PauliSum& b) {
    PauliSum out = a;
    out.terms.insert(out.terms.end(), b.terms.begin(), b.terms.end());
    return out;
}

}  // namespace

PauliSum pauli_sum_from(const py::handle& terms) {
    // An existing Hamiltonian is returned as a copy, without parsing its text again.
    if (py::isinstance<PauliSum>(terms)) return terms.cast<PauliSum>();
    PauliSum sum;
    // A lone string is one term with coefficient 1.0. It is tested before the general case because
    // a Python string is itself iterable.
    if (py::isinstance<py::str>(terms)) {
        sum.terms.push_back(PauliSum::parse_term(1.0, text_argument(terms, "a Hamiltonian's Pauli text")));
    } else if (py::isinstance<py::dict>(terms)) {
        // The key is the Pauli text and the value its coefficient. Terms follow the dict's
        // insertion order.
        for (const auto& [text, coefficient] : terms.cast<py::dict>()) sum.terms.push_back(term_from(coefficient, text));
    } else {
        // Bytes would pass the iterable test and yield integers, so they are refused by type here.
        // Being iterable is enough otherwise, so a generator works too.
        if (py::isinstance<py::bytes>(terms) || !py::isinstance<py::iterable>(terms))
            throw py::type_error("Hamiltonian terms must be a list of (coefficient, Pauli) pairs or a dict");
        for (const auto& item : terms) {
            // A two-character string such as "XZ" is a sequence of length 2 and would pass for a
            // pair, so strings are refused first. The length is asked for last, once the item is
            // known to be a sequence.
            if (py::isinstance<py::str>(item) || !py::isinstance<py::sequence>(item) || py::len(item) != 2)
                throw py::type_error("a Hamiltonian term must be a (coefficient, Pauli) pair, not " + describe(item));
            const auto pair = py::reinterpret_borrow<py::sequence>(item);
            sum.terms.push_back(term_from(pair[0], pair[1]));
        }
    }
    return sum;
}

void bind_hamiltonian(py::module_& m) {
    py::class_<PauliSum> hamiltonian(m, "Hamiltonian", doc::kHamiltonian);
    // Operators marked is_operator return NotImplemented for an operand they cannot convert, which
    // lets Python try the other operand's method before it raises TypeError.
    hamiltonian.def(py::init([](const py::object& terms) { return pauli_sum_from(terms); }), py::arg("terms"))
        .def("__len__", [](const PauliSum& h) { return h.terms.size(); })
        .def("__iter__",
             [](const PauliSum& h) {
                 // The pairs are copied into a list first, so the iterator depends on that list
                 // and not on the C++ vector staying alive.
                 py::list items;
                 for (const PauliTerm& t : h.terms) items.append(py::make_tuple(t.coefficient, t.text));
                 return py::iter(items);
             })
        .def("__add__", &joined, py::is_operator())
        .def("__sub__", [](const PauliSum& a, const PauliSum& b) { return joined(a, scaled(b, -1.0)); },
             py::is_operator())
        .def("__mul__", &scaled, py::is_operator())
        .def("__rmul__", &scaled, py::is_operator())
        .def("__neg__", [](const PauliSum& h) { return scaled(h, -1.0); })
        .def("__eq__", &same_terms, py::is_operator())
        .def("__repr__",
             [](const PauliSum& h) {
                 std::string text = "Hamiltonian([";
                 // Python's own float repr writes the coefficient, with enough digits to read back
                 // the same finite value, as in Hamiltonian([(0.5, 'ZZ')]).
                 for (std::size_t i = 0; i < h.terms.size(); ++i)
                     text += (i ? ", (" : "(") + py::repr(py::float_(h.terms[i].coefficient)).cast<std::string>() +
                             ", " + py::repr(py::str(h.terms[i].text)).cast<std::string>() + ")";
                 return text + "])";
             })
        .def(
            "__getstate__",
            [](const PauliSum& h) {
                py::list terms;
                for (const PauliTerm& t : h.terms) terms.append(py::make_tuple(t.coefficient, t.text));
                return terms;
            },
            py::pos_only())
        .def("__reduce_ex__", &reduce_through_state, py::arg("protocol"));
    // The saved list has the shape the constructor takes, so unpickled terms go through the same
    // parsing and type checks as user input.
    def_setstate<py::list>(hamiltonian, [](const py::list& terms) { return pauli_sum_from(terms); });
    // The other name variational toolkits use for a sum of Pauli terms.
    m.attr("PauliSum") = m.attr("Hamiltonian");
}

}  // namespace zel::python
