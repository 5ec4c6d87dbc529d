#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>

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

// The progress display of the call this thread is in, and what it counts. The display object is
// owned by with_progress's frame, which outlives every poll of the call.
thread_local PyObject* progress_display = nullptr;
thread_local const Progress* shown_progress = nullptr;
thread_local std::chrono::steady_clock::time_point last_shown{};
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Calls display.update(done, total) under the interpreter lock; an exception it raises stops the call.
bool show_progress() {
    const PyGILState_STATE gil = PyGILState_Ensure();
    bool stop = false;
    PyObject* result = PyObject_CallMethod(progress_display, "update", "KK",
                                           static_cast<unsigned long long>(shown_progress->done.load()),
                                           static_cast<unsigned long long>(shown_progress->total.load()));
    if (result) {
        Py_DECREF(result);
    } else {
        Py_XDECREF(pending_exception);
        pending_exception = PyErr_GetRaisedException();
        stop = true;
    }
    PyGILState_Release(gil);
    return stop;
}

bool poll() {
    if (progress_display) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_shown >= kProgressInterval) {
            last_shown = now;
            if (show_progress()) return true;
        }
    }
    return python_signals_pending();
}

const char* unit_name(ProgressUnit unit) {
    switch (unit) {
        case ProgressUnit::shots: return "shots";
        case ProgressUnit::points: return "points";
        case ProgressUnit::steps: return "steps";
    }
    return "";
}

bool standard_error_is_terminal() {
    try {
        const py::object stream = py::module_::import("sys").attr("stderr");
        return !stream.is_none() && stream.attr("isatty")().cast<bool>();
    } catch (const std::exception&) {
        return false;  // a replaced stream without isatty, or a closed one
    }
}

}  // namespace

py::object with_progress(const py::object& progress, ProgressUnit unit, std::uint64_t total, const char* what,
                         const std::function<py::object()>& call) {
    if (progress.is(py::bool_(false))) return call();
    // The default shows nothing off a terminal; asking here first keeps such calls from importing the
    // package (and numpy with it) for a display that would never appear.
    if (progress.is_none() && !standard_error_is_terminal()) return call();
    py::object display;
    try {
        display = py::module_::import("zel._progress").attr("display")(progress, total, what, unit_name(unit));
    } catch (py::error_already_set& error) {
        // The extension used without its package has no displays.
        if (!error.matches(PyExc_ImportError)) throw;
        return call();
    }
    if (display.is_none()) return call();
    Progress counter(unit, total);
    const ProgressScope scope(&counter);
    struct Shown {
        PyObject* display;
        const Progress* progress;
        ~Shown() {
            progress_display = display;
            shown_progress = progress;
        }
    } restore{progress_display, shown_progress};
    progress_display = display.ptr();
    shown_progress = &counter;
    last_shown = std::chrono::steady_clock::now();
    py::object result;
    try {
        result = call();
    } catch (...) {
        progress_display = restore.display;
        try {
            display.attr("close")();
        } catch (py::error_already_set&) {
            // The call's own error is the one to report.
        }
        throw;
    }
    progress_display = restore.display;
    display.attr("update")(counter.done.load(), counter.total.load());
    display.attr("close")();
    return result;
}

void bind_interrupts(py::module_&) {
    main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    set_interrupt_poll(&poll);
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
