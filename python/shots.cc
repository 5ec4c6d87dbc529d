/*
 * Validates shot counts coming from Python and builds the NumPy array and dict that sampling calls
 * return. allocate_rows relies on row_count, which relies on shot_count, so a bad type or sign is
 * reported before size is considered.
 */
#include "shots.h"

#include <limits>

namespace py = pybind11;

namespace zel::python {

std::optional<std::uint64_t> shot_count(const py::handle& shots) {
    // Accepts whatever implements `__index__`, such as NumPy integers, and refuses floats, even
    // whole ones.
    if (!PyIndex_Check(shots.ptr()))
        throw py::type_error(std::string("shots must be a non-negative integer, not ") + Py_TYPE(shots.ptr())->tp_name);
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(shots.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // On overflow the value is -1 whatever the sign, so it is tested only when overflow is 0.
    if (overflow < 0 || (overflow == 0 && value < 0))
        throw py::value_error("shots must be a non-negative integer, not " + py::str(index).cast<std::string>());
    // Rereading as unsigned covers 2**63 to 2**64 - 1; beyond that Python sets an OverflowError,
    // cleared here in favour of nullopt.
    const unsigned long long count = PyLong_AsUnsignedLongLong(index.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return count;
}

std::uint64_t row_count(const py::handle& requested, std::uint64_t width) {
    const std::optional<std::uint64_t> shots = shot_count(requested);
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max());
    // Dividing the limit avoids computing shots * width, which could wrap around; width 0 skips
    // the division.
    if (!shots || *shots > limit || (width != 0 && *shots > limit / width)) {
        const std::string message = "sample_many: cannot allocate " + py::str(requested).cast<std::string>() +
                                    " shots of " + std::to_string(width) + " classical bits";
        PyErr_SetString(PyExc_MemoryError, message.c_str());
        throw py::error_already_set();
    }
    return *shots;
}

py::array_t<std::uint8_t> allocate_rows(const py::handle& requested, std::uint64_t width) {
    const std::uint64_t shots = row_count(requested, width);
    return py::array_t<std::uint8_t>({static_cast<py::ssize_t>(shots), static_cast<py::ssize_t>(width)});
}

py::dict histogram(const std::vector<std::pair<std::string, std::uint64_t>>& tally) {
    py::dict result;
    for (const auto& [bits, n] : tally) result[py::str(bits)] = py::int_(n);
    return result;
}

}  // namespace zel::python
