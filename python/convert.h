#pragma once

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <vector>

#include <string>
#include <string_view>
#include <utility>

#include "backends/method.h"
#include "built_value.h"
#include "circuit/circuit.h"
#include "hamiltonian_caster.h"

namespace zel::python {

/// A short description of a Python value for a message: its type and its repr, e.g. "str '0.1'".
inline std::string describe(const pybind11::handle& value) {
    std::string text = pybind11::repr(value).cast<std::string>();
    if (text.size() > 80) {
        // Cut before a UTF-8 continuation byte would leave half a character, which no message may hold.
        std::size_t cut = 77;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return std::string(Py_TYPE(value.ptr())->tp_name) + " " + text;
}

/// A float from a Python value that a float argument takes (a number, or anything with __float__ or
/// __index__); TypeError naming `what` otherwise, where the binding library would say only
/// "Unable to cast".
inline double float_argument(const pybind11::handle& value, const std::string& what) {
    pybind11::detail::make_caster<double> number;
    if (!number.load(value, true)) throw pybind11::type_error(what + " must be a float, not " + describe(value));
    return pybind11::detail::cast_op<double>(number);
}

/// A str argument as UTF-8; TypeError naming `what` for anything else (bytes included).
inline std::string text_argument(const pybind11::handle& value, const std::string& what) {
    if (!pybind11::isinstance<pybind11::str>(value))
        throw pybind11::type_error(what + " must be a str, not " + describe(value));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data == nullptr) {
        // A lone surrogate has no UTF-8 form.
        PyErr_Clear();
        throw pybind11::value_error(what + " must be valid text, not " + describe(value));
    }
    return std::string(data, static_cast<std::size_t>(size));
}

/// The method text of the circuit-level calls; anything but the six names is a ValueError.
inline Method parse_method(const std::string& text) {
    if (text == "auto") return Method::Auto;
    if (text == "statevector") return Method::StateVector;
    if (text == "stabilizer") return Method::Stabilizer;
    if (text == "density_matrix") return Method::DensityMatrix;
    if (text == "mps") return Method::MPS;
    if (text == "frames") return Method::Frames;
    throw pybind11::value_error(
        "method must be 'auto', 'statevector', 'stabilizer', 'density_matrix', 'mps', or 'frames'");
}

/// f(circuit) with the interpreter lock released, on a private copy: once the lock is free another
/// Python thread may add gates to the caller's circuit. The copy shares the block snapshots.
template <class F>
auto on_copy_without_gil(const Circuit& circuit, F&& f) {
    const Circuit copy = circuit;
    pybind11::gil_scoped_release release;
    return std::forward<F>(f)(copy);
}

/// The bytes of a Python bytes object, without a copy; valid while the object lives.
inline std::string_view bytes_view(const pybind11::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw pybind11::error_already_set();
    return {data, static_cast<std::size_t>(size)};
}

/// __reduce_ex__ for classes pickled through __getstate__ and __setstate__: an empty instance made by
/// copyreg.__newobj__, then the state. Protocols 0 and 1 would otherwise go through object.__new__,
/// which cannot make a native instance.
inline pybind11::tuple reduce_through_state(const pybind11::object& self, int /*protocol*/) {
    return pybind11::make_tuple(pybind11::module_::import("copyreg").attr("__newobj__"),
                                pybind11::make_tuple(pybind11::type::of(self)), self.attr("__getstate__")());
}

/// The entries of an array-like of complex numbers with `dims` dimensions, in C order, copied.
inline std::vector<std::complex<double>> complex_entries(const pybind11::object& values, pybind11::ssize_t dims,
                                                         std::vector<pybind11::ssize_t>* shape = nullptr) {
    using Array = pybind11::array_t<std::complex<double>, pybind11::array::c_style | pybind11::array::forcecast>;
    const Array array = Array::ensure(values);
    if (!array) throw pybind11::type_error("expected an array of complex numbers");
    if (array.ndim() != dims)
        throw pybind11::value_error("expected a " + std::to_string(dims) + "-D array, got " +
                                    std::to_string(array.ndim()) + "-D");
    if (shape) shape->assign(array.shape(), array.shape() + array.ndim());
    return {array.data(), array.data() + array.size()};
}

/// The call guard for bindings whose arguments are values Python cannot change while they run.
using without_gil = pybind11::call_guard<pybind11::gil_scoped_release>;

}  // namespace zel::python
