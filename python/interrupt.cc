#include <pybind11/pybind11.h>

#include <chrono>

#include "bindings.h"
#include "statevector/interrupt.h"

namespace py = pybind11;

namespace zel::python {
namespace {

unsigned long main_thread_ident = 0;
// The exception a signal handler raised during the poll, re-raised when the call unwinds. It stays
// with the thread that polled, which is the thread the call returns on.
thread_local PyObject* pending_exception = nullptr;

// Waiting for the interpreter lock can take a whole switch interval while another Python thread
// runs, so the signal check is rationed further than the library's own poll interval.
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);

bool python_signals_pending() {
    // Python runs signal handlers on the main thread only; elsewhere there is nothing to ask.
    if (PyThread_get_thread_ident() != main_thread_ident) return false;
    thread_local std::chrono::steady_clock::time_point last_check{};
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check < kSignalCheckInterval) return false;
    last_check = now;
    const PyGILState_STATE gil = PyGILState_Ensure();
    bool stop = false;
    if (PyErr_CheckSignals() != 0) {
        Py_XDECREF(pending_exception);
        pending_exception = PyErr_GetRaisedException();
        stop = true;
    }
    PyGILState_Release(gil);
    return stop;
}

}  // namespace

void bind_interrupts(py::module_&) {
    main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    set_interrupt_poll(&python_signals_pending);
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const Interrupted&) {
            if (pending_exception) {
                PyErr_SetRaisedException(pending_exception);
                pending_exception = nullptr;
            } else {
                PyErr_SetNone(PyExc_KeyboardInterrupt);
            }
        }
    });
}

}  // namespace zel::python
