/*
 * Exposes the matrix product state class MPS to Python, with amplitudes, probabilities,
 * expectation values, sampling, display and pickling. The longer computations share one pattern:
 * Python arguments are converted to C++ values while the GIL is held, the lock is released for the
 * numerical work, and it is held again before Python objects are built from the results. Code
 * added inside a released section must therefore not touch Python objects. Pickles carry the bytes
 * of to_bytes and come back through decode.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "draw/display.h"
#include "mps/mps.h"
#include "mps/mps_sampling.h"
#include "statevector/pauli_sum.h"
#include "statevector/sampling.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// A bit string with qubit 0 rightmost, or a basis index, as one byte per qubit.
std::vector<std::uint8_t> read_bits(const MPS& state, const py::object& bits) {
    const std::uint64_t n = state.n_qubits();
    std::string text;
    if (py::isinstance<py::str>(bits)) {
        text = bits.cast<std::string>();
    } else {
        // The index stays a Python integer and is never narrowed to a C++ one, so chains of more
        // than 64 qubits can still be addressed by index.
        const py::int_ index(bits);
        // A negative number would be formatted with a minus sign and fail the test below with a
        // less direct message.
        if (index.cast<py::object>() < py::int_(0)) throw py::value_error("amplitude: the basis index is negative");
        // Formats the index in binary, padded with zeros to n digits: with n = 4, index 5 gives
        // "0101". Index 16 gives "10000", which is too long and fails the length test below, so
        // that one test also bounds the index.
        text = py::str(py::module_::import("builtins").attr("format")(index, "0" + std::to_string(n) + "b"));
    }
    if (text.size() != n || text.find_first_not_of("01") != std::string::npos)
        throw py::value_error("amplitude: bits must be " + std::to_string(n) +
                              " characters 0 or 1 (qubit 0 rightmost), or a basis index below 2^" + std::to_string(n));
    std::vector<std::uint8_t> values(n);
    // The text is read from its right end, since qubit 0 is the rightmost character. With n = 4,
    // "0001" gives the values 1, 0, 0, 0.
    for (std::uint64_t q = 0; q < n; ++q) values[q] = text[n - 1 - q] == '1';
    return values;
}

// Builds the multi-line text that both _repr_pretty_ and _repr_html_ show; __repr__ makes its own
// single line.
std::string summary(const MPS& state) {
    std::ostringstream out;
    const std::vector<std::uint64_t> bonds = state.bond_dimensions();
    // Starting at 1 gives a sensible largest bond when the list of bonds is empty.
    std::uint64_t largest = 1;
    for (std::uint64_t bond : bonds) largest = std::max(largest, bond);
    out << "MPS of " << state.n_qubits() << " qubits, largest bond " << largest;
    // A cap of zero is left out of the text.
    if (state.options().max_bond_dimension) out << " (cap " << state.options().max_bond_dimension << ")";
    out << "\nfidelity estimate " << state.fidelity_estimate() << ", discarded weight " << state.discarded_weight();
    if (!bonds.empty()) {
        out << "\nbonds:";
        // At most 32 bonds are listed, to keep the output short for long chains: 40 bonds print 32
        // numbers and then "... (8 more)".
        const std::uint64_t shown = std::min<std::uint64_t>(bonds.size(), 32);
        for (std::uint64_t j = 0; j < shown; ++j) out << ' ' << bonds[j];
        if (shown < bonds.size()) out << " ... (" << bonds.size() - shown << " more)";
    }
    return out.str();
}

// Rewords the std::invalid_argument from from_bytes as a ValueError that says the data is not a
// pickled MPS, keeping the original reason in brackets. Other exceptions pass through unchanged.
MPS decode(const py::bytes& bytes) {
    try {
        return MPS::from_bytes(bytes_view(bytes));
    } catch (const std::invalid_argument& e) {
        throw py::value_error(std::string("zel: not a pickled MPS (") + e.what() + ")");
    }
}

}  // namespace

void bind_mps(py::module_& m) {
    py::class_<MPS> cls(m, "MPS", doc::kMPS);
    cls.def_property_readonly("n_qubits", &MPS::n_qubits)
        .def_property_readonly("bond_dimensions", &MPS::bond_dimensions, doc::kMPSBondDimensions)
        .def_property_readonly("discarded_weight", &MPS::discarded_weight, doc::kMPSDiscardedWeight)
        .def_property_readonly("fidelity_estimate", &MPS::fidelity_estimate, doc::kMPSFidelityEstimate)
        .def(
            "amplitude",
            [](const MPS& state, const py::object& bits) {
                // The bits are read before the GIL is released because read_bits works on Python
                // objects; the amplitude call needs nothing but C++ data.
                const std::vector<std::uint8_t> values = read_bits(state, bits);
                py::gil_scoped_release release;
                return state.amplitude(values);
            },
            py::arg("bits"), doc::kMPSAmplitude)
        .def(
            "probabilities",
            [](const MPS& state) {
                // Declared outside the inner block so that the values outlive it: the block's end
                // takes the GIL back, and the array is created after that.
                std::vector<double> p;
                {
                    py::gil_scoped_release release;
                    const State dense = state.to_statevector();
                    p.resize(dense.size());
                    // std::norm is the squared magnitude, not the magnitude: an amplitude of 0.6i
                    // gives 0.36.
                    for (std::uint64_t i = 0; i < dense.size(); ++i) p[i] = std::norm(dense[i]);
                }
                // Without a base object, array_t copies the data, so p may be destroyed on return.
                return py::array_t<double>(static_cast<py::ssize_t>(p.size()), p.data());
            },
            doc::kMPSProbabilities)
        .def("to_statevector", &MPS::to_statevector, doc::kMPSToStatevector, without_gil())
        .def(
            "expval",
            [](const MPS& state, const py::object& hamiltonian) {
                // Accepts whatever the Hamiltonian constructor accepts, and is converted while the
                // GIL is still held.
                const PauliSum sum = pauli_sum_from(hamiltonian);
                py::gil_scoped_release release;
                std::vector<std::vector<std::pair<std::uint64_t, char>>> terms;
                std::vector<double> coefficients;
                // Splits the sum into two parallel lists: entry i of coefficients belongs to entry
                // i of terms, so both must be extended together.
                for (const PauliTerm& term : sum.terms) {
                    (void)term.full_string(state.n_qubits());
                    terms.push_back(term.factors);
                    coefficients.push_back(term.coefficient);
                }
                return state.expval(terms, coefficients);
            },
            py::arg("hamiltonian"), doc::kMPSExpval)
        .def(
            "sample",
            [](const MPS& state, std::int64_t shots, std::optional<std::uint32_t> seed) {
                // Shots arrive signed so that a negative count can be reported. The test must come
                // before the cast, which would turn -1 into 2^64 - 1.
                if (shots < 0) throw py::value_error("sample: shots must be at least 0");
                const auto count = static_cast<std::uint64_t>(shots);
                const std::uint64_t n = state.n_qubits();
                // Both arrays are allocated and their raw pointers taken under the GIL, so the
                // sampler can write straight into them without it. The bits have one row per shot
                // and one column per qubit; zero shots give arrays with no rows.
                py::array_t<std::uint8_t> bits({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(n)});
                py::array_t<double> probabilities(static_cast<py::ssize_t>(count));
                std::uint8_t* out = bits.mutable_data();
                double* p = probabilities.mutable_data();
                {
                    py::gil_scoped_release release;
                    // The results leave through out and p, so the value returned from the callback
                    // carries no information.
                    with_sample_engine(seed, [&](Engine& engine) {
                        sample_mps(state, engine, count, n, out, p);
                        return 0;
                    });
                }
                return py::make_tuple(bits, probabilities);
            },
            py::arg("shots"), py::arg("seed") = py::none(), doc::kMPSSample)
        .def("__repr__",
             [](const MPS& state) {
                 std::uint64_t largest = 1;
                 for (std::uint64_t bond : state.bond_dimensions()) largest = std::max(largest, bond);
                 std::ostringstream out;
                 out << "<zel.MPS n_qubits=" << state.n_qubits() << " max_bond=" << largest
                     << " fidelity_estimate=" << state.fidelity_estimate() << ">";
                 return out.str();
             })
        .def(
            "_repr_pretty_",
            [](const MPS& state, const py::object& printer, bool) { printer.attr("text")(summary(state)); },
            py::arg("p"), py::arg("cycle"))
        .def("_repr_html_", [](const MPS& state) { return html_preformatted(summary(state)); })
        .def("__getstate__", [](const MPS& state) { return py::bytes(state.to_bytes()); }, py::pos_only())
        .def("__reduce_ex__", &reduce_through_state, py::arg("protocol"))
        .def("__copy__", [](const MPS& state) { return MPS(state); })
        .def("__deepcopy__", [](const MPS& state, const py::dict&) { return MPS(state); }, py::arg("memo"));
    // Restoring goes through decode, so bytes that from_bytes rejects as invalid surface as
    // ValueError. Copying does not take this route: __copy__ and __deepcopy__ use the C++ copy
    // constructor.
    def_setstate(cls, [](const py::bytes& bytes) { return decode(bytes); });
}

}  // namespace zel::python
