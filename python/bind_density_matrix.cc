/*
 * Gives Python a DensityMatrix class with a numpy-readable buffer, probabilities, expectation
 * values, copying and pickling. The 2^n by 2^n entries are stored as a flat State of 2n qubits, so
 * pickling reuses the byte form of a State, and decode has to work out n from the number of
 * entries.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <complex>
#include <stdexcept>
#include <string>

#include "backends/density_matrix.h"
#include "bindings.h"
#include "circuit/serialize.h"
#include "convert.h"
#include "docstrings.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// Pickled as the byte form of its entries, a state of 2n qubits.
py::bytes encode(const DensityMatrix& rho) { return py::bytes(encode_state(rho.entries)); }

// Failures of decode_state are raised again with a text that names DensityMatrix, as the inner
// message speaks only of a state.
DensityMatrix decode(const py::bytes& bytes) {
    State entries;
    try {
        entries = decode_state(bytes_view(bytes));
    } catch (const std::invalid_argument& e) {
        throw py::value_error(std::string("zel: not a pickled DensityMatrix (") + e.what() + ")");
    }
    // For a power of two the trailing zero bits give the exponent: 16 entries give 4, so n is 2
    // and the matrix is 4x4. 8 entries give 3, an odd number that no square matrix of qubits can
    // have, and are refused.
    const auto state_qubits = static_cast<std::uint64_t>(std::countr_zero(entries.size()));
    if (state_qubits % 2 != 0 || state_qubits / 2 > kMaxDensityQubits)
        throw py::value_error("zel: not a pickled DensityMatrix");
    // Built at the smallest size and then filled. n_qubits and entries describe the same matrix,
    // so they must be set together.
    DensityMatrix rho(0);
    rho.n_qubits = state_qubits / 2;
    rho.entries = std::move(entries);
    return rho;
}

}  // namespace

void bind_density_matrix(py::module_& m) {
    py::class_<DensityMatrix> cls(m, "DensityMatrix", doc::kDensityMatrix, py::buffer_protocol());
    cls.def_property_readonly("n_qubits", [](const DensityMatrix& rho) { return rho.n_qubits; })
        // Read-only, as a State's view: the entries never change once Python holds them.
        .def_buffer([](DensityMatrix& rho) {
            // The view shares rho's storage without copying. Its strides are row-major: for 1
            // qubit, d is 2 and item is 16 bytes, so rows lie 32 bytes apart and columns 16.
            const auto d = static_cast<py::ssize_t>(rho.dimension());
            const auto item = static_cast<py::ssize_t>(sizeof(std::complex<double>));
            return py::buffer_info(rho.entries.amplitudes.data(), item,
                                   py::format_descriptor<std::complex<double>>::format(), 2, {d, d},
                                   {d * item, item}, true);
        })
        .def(
            "probabilities",
            [](const DensityMatrix& rho) {
                const std::vector<double> p = rho.probabilities();
                return py::array_t<double>(static_cast<py::ssize_t>(p.size()), p.data());
            },
            doc::kDensityMatrixProbabilities)
        .def(
            "expval",
            [](const DensityMatrix& rho, const py::object& hamiltonian) {
                // Converting the argument handles Python objects, so it must finish before the
                // lock is released on the next line.
                const PauliSum sum = pauli_sum_from(hamiltonian);
                py::gil_scoped_release release;
                return rho.expval(sum);
            },
            py::arg("hamiltonian"), doc::kDensityMatrixExpval)
        .def("__repr__", [](const DensityMatrix& rho) { return density_matrix_repr(rho, 4); })
        .def("__getstate__", &encode, py::pos_only())
        .def("__reduce_ex__", &reduce_through_state, py::arg("protocol"))
        .def("__copy__", [](const DensityMatrix& rho) { return DensityMatrix(rho); })
        .def("__deepcopy__", [](const DensityMatrix& rho, const py::dict&) { return DensityMatrix(rho); },
             py::arg("memo"));
    def_setstate(cls, [](const py::bytes& bytes) { return decode(bytes); });
}

}  // namespace zel::python
