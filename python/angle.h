#pragma once

#include <pybind11/pybind11.h>

#include "built_value.h"
#include "circuit/parameter.h"

// The one conversion of a builder's angle: a number (anything with __float__), or a Parameter or
// ParameterExpression. Every builder that takes a zel::Angle gets it by including this header.
namespace pybind11::detail {

template <>
struct type_caster<zel::Angle> {
    PYBIND11_TYPE_CASTER(zel::Angle, const_name("float | ParameterExpression"));

    bool load(handle src, bool convert) {
        if (isinstance<zel::AngleExpr>(src)) {
            value = zel::Angle(src.cast<const zel::AngleExpr&>());
            return true;
        }
        make_caster<double> number;
        if (!number.load(src, convert)) return false;
        value = zel::Angle(cast_op<double>(number));
        return true;
    }

    static handle cast(const zel::Angle& angle, return_value_policy policy, handle parent) {
        if (angle.expr) return make_caster<zel::AngleExpr>::cast(*angle.expr, policy, parent);
        return PyFloat_FromDouble(angle.value);
    }
};

}  // namespace pybind11::detail
