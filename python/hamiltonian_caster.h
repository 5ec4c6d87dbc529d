#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "statevector/expval.h"

namespace zel::python {

/// Throws a TypeError that says what a Hamiltonian looks like when `value` is a likely mistake for one:
/// terms written (pauli, coefficient), as other toolkits order them, or a dict of Pauli strings.
inline void explain_hamiltonian_mistake(pybind11::handle value) {
    namespace py = pybind11;
    constexpr const char* kExpected = "a Hamiltonian is a list of (coefficient, pauli) pairs, e.g. [(0.5, \"ZZ\"), (-1.0, \"XI\")]";
    if (py::isinstance<py::dict>(value))
        throw py::type_error(std::string(kExpected) + ", not a dict; for {pauli: coefficient} pass "
                                                      "[(c, p) for p, c in terms.items()]");
    if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value)) return;
    std::size_t index = 0;
    for (py::handle term : value) {
        if ((py::isinstance<py::tuple>(term) || py::isinstance<py::list>(term)) && py::len(term) == 2 &&
            py::isinstance<py::str>(term[py::int_(0)]) && !py::isinstance<py::str>(term[py::int_(1)]))
            throw py::type_error(std::string(kExpected) + "; term " + std::to_string(index) + " is " +
                                 py::repr(term).cast<std::string>() +
                                 ", with the Pauli string first: write (coefficient, pauli)");
        ++index;
    }
}

}  // namespace zel::python

namespace pybind11::detail {

// Hamiltonians convert as any list of pairs; a recognisable mistake gets a message of its own instead
// of the list of every expval overload.
template <>
struct type_caster<zel::Hamiltonian> : list_caster<zel::Hamiltonian, std::pair<double, std::string>> {
    bool load(handle src, bool convert) {
        if (list_caster<zel::Hamiltonian, std::pair<double, std::string>>::load(src, convert)) return true;
        if (convert) zel::python::explain_hamiltonian_mistake(src);
        return false;
    }
};

}  // namespace pybind11::detail
