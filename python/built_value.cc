#include "built_value.h"

#include <string>

namespace zel::python {

void refuse_unbuilt(pybind11::handle object, const pybind11::detail::type_info* type) {
    if (!object || !type || !PyObject_TypeCheck(object.ptr(), type->type)) return;
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(object.ptr());
    // An instance of a derived class (a Parameter where a ParameterExpression is expected) keeps its value
    // in the slot of its own class, so every slot is looked at, not only the one of `type`.
    for (const pybind11::detail::value_and_holder& slot : pybind11::detail::values_and_holders(instance))
        if (!holds_value(instance, slot))
            throw pybind11::type_error(std::string("zel: this ") + Py_TYPE(object.ptr())->tp_name +
                                       " holds no value: it was made by __new__ and never given one by __setstate__");
}

}  // namespace zel::python
