#include <pybind11/pybind11.h>

#include "bindings.h"

namespace py = pybind11;

namespace zel::python {

// Properties made from lambdas have no name, so assigning one says "property '' of 'Circuit' object
// has no setter"; each is given the name it is stored under.
void name_properties(py::module_& m) {
    const py::object property_type = py::module_::import("builtins").attr("property");
    for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
        if (!py::isinstance<py::type>(item.second)) continue;
        for (const auto& member : item.second.attr("__dict__").cast<py::dict>()) {
            if (!py::isinstance(member.second, property_type)) continue;
            const py::object name = py::getattr(member.second, "__name__", py::none());
            if (name.is_none() || name.cast<std::string>().empty())
                py::setattr(member.second, "__name__", member.first);
        }
    }
}

}  // namespace zel::python
