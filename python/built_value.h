#pragma once

// Every binding file includes this header (through bindings.h) before it converts a value, so that all
// of them use the one caster below for the module's classes.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zel {
struct Circuit;
struct Gate;
struct ProbeRun;
struct State;
class DistributedState;
struct SingleState;
struct SingleProbeRun;
struct DensityMatrix;
struct PauliSum;
struct AngleExpr;
class MPS;
}  // namespace zel

namespace zel::python {

struct Parameter;

/// The classes whose Python objects own a C++ value: every class the module registers.
template <class T>
inline constexpr bool is_native_value = std::is_same_v<T, State> || std::is_same_v<T, Circuit> ||
                                        std::is_same_v<T, Gate> || std::is_same_v<T, ProbeRun> ||
                                        std::is_same_v<T, DistributedState> || std::is_same_v<T, SingleState> ||
                                        std::is_same_v<T, SingleProbeRun> ||
                                        std::is_same_v<T, DensityMatrix> || std::is_same_v<T, PauliSum> ||
                                        std::is_same_v<T, AngleExpr> || std::is_same_v<T, Parameter> ||
                                        std::is_same_v<T, MPS>;

/// False only for an object that __new__ made and nothing has built yet. Views that refer to a value
/// owned elsewhere (a ProbeRun's states) own no holder but do hold a value.
inline bool holds_value(const pybind11::detail::instance* instance, const pybind11::detail::value_and_holder& slot) {
    return !instance->owned || slot.holder_constructed();
}

/// Throws TypeError when `object` is an instance of `type` whose value was never built: made by
/// __new__ (or copyreg.__newobj__, or a pickle stream without its state) and never given one.
void refuse_unbuilt(pybind11::handle object, const pybind11::detail::type_info* type);

/// Builds the value of an object that __new__ made and nothing has built yet, from make(); TypeError
/// for an object that already holds one (views into it, such as numpy arrays over amplitudes, must
/// not dangle). `method` names the caller in the message.
template <class T, class Make>
void build_once(pybind11::handle self, const char* method, Make&& make) {
    const pybind11::detail::type_info* type = pybind11::detail::get_type_info(typeid(T));
    if (!PyObject_TypeCheck(self.ptr(), type->type))
        throw pybind11::type_error(std::string("zel: ") + method + " needs a " + type->type->tp_name);
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(self.ptr());
    // Absent for an instance of a derived class, whose value is of that class (a Parameter is not
    // built by ParameterExpression.__setstate__).
    pybind11::detail::value_and_holder slot = instance->get_value_and_holder(type, false);
    if (!slot.inst)
        throw pybind11::type_error(std::string("zel: ") + method + " needs a " + type->type->tp_name + ", not a " +
                                   Py_TYPE(self.ptr())->tp_name);
    if (holds_value(instance, slot))
        throw pybind11::type_error(std::string("zel: ") + method + " cannot replace the value of a " +
                                   type->type->tp_name + " that already holds one");
    slot.value_ptr() = new T(std::forward<Make>(make)());
    type->init_instance(instance, nullptr);
}

/// The binding library takes every method named __init__ or __setstate__ for a constructor and
/// silently skips it on an object that already holds a value; a method bound through build_once must
/// run so that it can refuse.
template <class T, class... Bases>
void run_on_built_objects(pybind11::class_<T, Bases...>& cls, const char* method) {
    const pybind11::object bound = cls.attr(method);
    const pybind11::handle function = pybind11::detail::get_function(bound);
    pybind11::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()))->is_constructor = false;
}

/// Binds __setstate__(state): decode(state) becomes the value of an object made by __new__. The state
/// is bytes unless `Saved` names another type.
template <class Saved = pybind11::bytes, class T, class... Bases, class Decode>
void def_setstate(pybind11::class_<T, Bases...>& cls, Decode decode) {
    cls.def("__setstate__", [decode](pybind11::handle self, const Saved& saved) {
        build_once<T>(self, "__setstate__", [&] { return decode(saved); });
    });
    run_on_built_objects(cls, "__setstate__");
}

}  // namespace zel::python

namespace pybind11::detail {

template <class T>
class type_caster<T, std::enable_if_t<zel::python::is_native_value<T>>> : public type_caster_base<T> {
  public:
    bool load(handle src, bool convert) {
        // Before the base class looks at the value: it would hand out uninitialised memory.
        zel::python::refuse_unbuilt(src, this->typeinfo);
        return type_caster_base<T>::load(src, convert);
    }
};

}  // namespace pybind11::detail
