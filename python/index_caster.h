#pragma once

// Included before everything else in every source of the module (see CMakeLists.txt), so that each
// of them converts 64-bit indices with this caster and none with the library's own.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace pybind11::detail {

// Qubits, classical bits and counts are 64-bit unsigned. A float among them is a common slip (a
// qubit computed with /); it gets a message that says what was expected instead of the list of
// every signature. Everything else converts as before.
template <>
struct type_caster<unsigned long> {
    static_assert(sizeof(unsigned long) == sizeof(unsigned long long));
    PYBIND11_TYPE_CASTER(unsigned long, io_name("typing.SupportsInt | typing.SupportsIndex", "int"));

    bool load(handle src, bool convert) {
        if (src && PyFloat_Check(src.ptr()))
            throw type_error("expected an int (a qubit, a classical bit or a count), not the float " +
                             repr(src).cast<std::string>() + "; pass int(x) for a whole number");
        type_caster<unsigned long long> wide;
        if (!wide.load(src, convert)) return false;
        value = static_cast<unsigned long>(static_cast<unsigned long long>(wide));
        return true;
    }

    static handle cast(unsigned long src, return_value_policy policy, handle parent) {
        return type_caster<unsigned long long>::cast(src, policy, parent);
    }
};

}  // namespace pybind11::detail
