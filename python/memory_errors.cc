#include <pybind11/pybind11.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "bindings.h"

namespace py = pybind11;

namespace zel::python {
namespace {

constexpr const char* kOutOfMemory = "zel: out of memory: the call needs more memory than the process may allocate";

}  // namespace

void bind_memory_errors(py::module_&) {
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::bad_alloc& e) {
            // The library's own refusals say what did not fit; a container that failed to grow says only
            // "std::bad_alloc", which names neither the call nor the cause.
            const char* what = e.what();
            if (std::strcmp(what, "std::bad_alloc") == 0 || std::strcmp(what, "std::bad_array_new_length") == 0)
                what = kOutOfMemory;
            PyErr_SetString(PyExc_MemoryError, what);
        } catch (const std::length_error& e) {
            // A container asked for more elements than it can ever hold (a register of 2**63 bits, say)
            // says so in the standard library's words; the library's own length errors stay ValueError.
            if (std::strstr(e.what(), "max_size()") == nullptr) throw;
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::exception&) {
            // The binding library reports a Python object it could not allocate (a tuple, a list) as a
            // runtime error while the interpreter's MemoryError, which has no message, is already set.
            if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
            PyErr_Clear();
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        }
    });
}

}  // namespace zel::python
