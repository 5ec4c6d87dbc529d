/*
 * Stops an object whose C++ value was never built from reaching code that would read it.
 */
#include "built_value.h"

#include <string>

namespace zel::python {

void refuse_unbuilt(pybind11::handle object, const pybind11::detail::type_info* type) {
    if (!object || !type || !PyObject_TypeCheck(object.ptr(), type->type)) return;
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(object.ptr());
    // Passing false makes a failed lookup return an empty slot instead of throwing; the slot.inst
    // test then lets it pass.
    const pybind11::detail::value_and_holder slot = instance->get_value_and_holder(type, false);
    if (slot.inst && !holds_value(instance, slot))
        throw pybind11::type_error(std::string("zel: this ") + type->type->tp_name +
                                   " holds no value: it was made by __new__ and never given one by __setstate__");
}

}  // namespace zel::python
