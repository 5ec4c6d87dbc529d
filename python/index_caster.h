#pragma once

// Included before everything else in every source of the module (see CMakeLists.txt), so that each
// of them converts 64-bit indices and seeds with these casters and none with the library's own.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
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
        // Several indices where one is taken, as in measure([0, 1], [0, 1]): say so, instead of
        // listing every signature.
        if (src && (PyList_Check(src.ptr()) || PyTuple_Check(src.ptr())))
            throw type_error("expected an int (a qubit, a classical bit or a count), not the " +
                             std::string(Py_TYPE(src.ptr())->tp_name) + " " + repr(src).cast<std::string>() +
                             "; this argument takes one index (call once for each)");
        type_caster<unsigned long long> wide;
        if (!wide.load(src, convert)) return false;
        value = static_cast<unsigned long>(static_cast<unsigned long long>(wide));
        return true;
    }

    static handle cast(unsigned long src, return_value_policy policy, handle parent) {
        return type_caster<unsigned long long>::cast(src, policy, parent);
    }
};

// A seed is None or an unsigned 32-bit int. Anything else is refused with the range, where the
// binding library would list every signature of the call: a negative seed or one of 2**32 or more is
// an easy slip (a 64-bit hash, a numpy default_rng draw).
template <>
struct type_caster<std::optional<std::uint32_t>> {
    PYBIND11_TYPE_CASTER(std::optional<std::uint32_t>, io_name("typing.SupportsInt | None", "int | None"));

    bool load(handle src, bool /*convert*/) {
        if (!src) return false;
        if (src.is_none()) {
            value = std::nullopt;
            return true;
        }
        if (!PyFloat_Check(src.ptr()) && PyIndex_Check(src.ptr())) {
            const object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
            if (!index) throw error_already_set();
            const unsigned long long seed = PyLong_AsUnsignedLongLong(index.ptr());
            if (!PyErr_Occurred() && seed <= 0xffffffffULL) {
                value = static_cast<std::uint32_t>(seed);
                return true;
            }
            PyErr_Clear();
        }
        throw type_error("seed must be None or an int from 0 to 2**32 - 1, not " + std::string(Py_TYPE(src.ptr())->tp_name) +
                         " " + repr(src).cast<std::string>());
    }

    static handle cast(const std::optional<std::uint32_t>& src, return_value_policy, handle) {
        if (!src) return none().release();
        return PyLong_FromUnsignedLong(*src);
    }
};

}  // namespace pybind11::detail
