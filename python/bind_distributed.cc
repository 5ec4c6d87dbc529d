/*
 * Binds runs, expectation values and sampling on a state vector that is split over MPI ranks.
 * run_distributed yields this rank's DistributedState, which the other functions then take as
 * their first argument; those marked collective must be called on every rank. Heavy work runs with
 * the interpreter lock released, so Python arguments are read and arrays allocated before it, and
 * Python results are built after it. A build without MPI binds run_distributed alone, and calling
 * it raises.
 */
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "bindings.h"
#include "convert.h"
#include "shots.h"
#include "circuit/circuit.h"

#ifdef ZEL_HAVE_MPI
#include "distributed/distributed_expval.h"
#include "distributed/distributed_run.h"
#include "distributed/distributed_sampling.h"
#endif

namespace py = pybind11;

namespace zel::python {
namespace {

// Outside the MPI condition because both versions of bind_distributed attach it, so help text is
// the same in either build.
constexpr const char* kRunDistributed =
    "Run the circuit on a state vector split over the MPI ranks of the job (call it on every rank, with "
    "the same circuit); returns this rank's DistributedState. The amplitudes are bit-identical to run().";

}  // namespace

#ifdef ZEL_HAVE_MPI
namespace {

constexpr const char* kDistributedState =
    "One rank's share of a state vector split over the MPI ranks: amplitudes [offset, offset + len) of "
    "the whole state, plus the circuit's measurements for sample, sample_many and counts.";
constexpr const char* kAmplitudes = "This rank's amplitudes as a read-only complex128 numpy array (no copy).";
constexpr const char* kGather = "The whole state on every rank, as a State (collective; it must fit one rank).";
constexpr const char* kExpval =
    "Expectation value over a distributed state, bit-identical to the single-process value (collective; "
    "the result is on every rank).";
constexpr const char* kSample =
    "One shot of the circuit's measurements from a distributed state (collective). Pass `seed` for a "
    "reproducible result.";
constexpr const char* kSampleMany =
    "`shots` shots from a distributed state as a uint8 array of shape (shots, n_clbits) (collective).";
constexpr const char* kCounts = "Counts of `shots` shots from a distributed state, keyed by bit-string, "
                                "classical bit 0 rightmost (collective).";

// with_sample_engine with the interpreter lock released; the state cannot change meanwhile.
template <class F>
auto with_engine(std::optional<std::uint32_t> seed, const F& f) {
    // The lock comes back only after f's result has been made, so f must neither touch nor return
    // Python objects. Callers return C++ values, or fill memory obtained beforehand.
    py::gil_scoped_release release;
    return with_sample_engine(seed, f);
}

}  // namespace

void bind_distributed(py::module_& m) {
    // The functions defined below under names such as sample and counts join any function of the
    // same name already in the module: pybind11 chains them as overloads and picks by argument
    // type.
    py::class_<DistributedState>(m, "DistributedState", kDistributedState)
        .def_property_readonly("n_qubits", &DistributedState::n_qubits)
        .def_property_readonly("rank", [](const DistributedState& s) { return s.communicator().rank(); })
        .def_property_readonly("n_ranks", [](const DistributedState& s) { return s.communicator().size(); })
        .def_property_readonly("offset", &DistributedState::offset)
        .def("__len__", [](const DistributedState& s) { return s.slice().size(); })
        .def_property_readonly(
            "amplitudes",
            [](py::object self) {
                // Passing self as the array's base makes numpy point into the slice instead of
                // copying it, and keeps the state alive for as long as the array exists.
                const State& slice = self.cast<const DistributedState&>().slice();
                py::array_t<std::complex<double>> view({slice.size()}, {sizeof(std::complex<double>)},
                                                       slice.amplitudes.data(), self);
                // pybind11 leaves an array over a base that is not itself an array writeable, so
                // the flag is cleared by hand.
                view.attr("flags").attr("writeable") = false;
                return view;
            },
            kAmplitudes)
        .def("gather", &DistributedState::gather, kGather, without_gil())
        .def("__repr__", [](const DistributedState& s) {
            return "<zel.DistributedState n_qubits=" + std::to_string(s.n_qubits()) + " rank=" +
                   std::to_string(s.communicator().rank()) + "/" + std::to_string(s.communicator().size()) +
                   " offset=" + std::to_string(s.offset()) + ">";
        });
    m.def(
        "run_distributed",
        [](const Circuit& circuit) {
            return on_copy_without_gil(circuit, [](const Circuit& c) { return run_distributed(c, Communicator()); });
        },
        py::arg("circuit"), kRunDistributed);
    // One Pauli string. The cast is needed because expval is overloaded and its bare name would
    // not say which function is meant.
    m.def("expval", py::overload_cast<const DistributedState&, const std::string&>(&expval), py::arg("state"),
          py::arg("pauli"), kExpval, without_gil());
    // Here Hamiltonian is the C++ list of coefficient and string pairs, whereas the Python class
    // called Hamiltonian wraps PauliSum and is served by the next overload.
    m.def("expval", py::overload_cast<const DistributedState&, const Hamiltonian&>(&expval), py::arg("state"),
          py::arg("hamiltonian"), kExpval, without_gil());
    // A Hamiltonian object as its terms' full strings: the list form's sum, in rank order.
    m.def(
        "expval",
        [](const DistributedState& state, const PauliSum& hamiltonian) {
            // Terms keep their order because floating-point addition depends on it; another order
            // could change the last bits of the sum. Each string is written out for the state's
            // full qubit count.
            Hamiltonian terms;
            for (const PauliTerm& term : hamiltonian.terms)
                terms.emplace_back(term.coefficient, term.full_string(state.n_qubits()));
            return expval(state, terms);
        },
        py::arg("state"), py::arg("hamiltonian"), kExpval, without_gil());
    m.def(
        "sample",
        [](const DistributedState& state, std::optional<std::uint32_t> seed) {
            return with_engine(seed, [&](Engine& engine) { return sample(state, engine); });
        },
        py::arg("state"), py::arg("seed") = py::none(), kSample);
    m.def(
        "sample_many",
        [](const DistributedState& state, const py::object& shots, std::optional<std::uint32_t> seed) {
            // Bytes per shot, one for each classical bit; it is also the row length of the array.
            const std::uint64_t width = state.measurements.n_clbits;
            // The array and its data pointer are obtained while the lock is held, as the callback
            // below runs without it.
            py::array_t<std::uint8_t> rows = allocate_rows(shots, width);
            std::uint8_t* out = rows.mutable_data();
            with_engine(seed, [&](Engine& engine) {
                // The shot count is read back from the array, so the rows written and the rows
                // allocated follow one number.
                sample_many(state, engine, static_cast<std::uint64_t>(rows.shape(0)),
                            [&](const std::uint8_t* batch, std::uint64_t count) {
                                // Batches are laid end to end: with width 3, a batch of 100 shots
                                // fills 300 bytes and the next one starts at byte 300. The source
                                // is copied at once, so it need not outlive the callback.
                                std::memcpy(out, batch, count * width);
                                out += count * width;
                            });
            });
            return rows;
        },
        py::arg("state"), py::arg("shots"), py::arg("seed") = py::none(), kSampleMany);
    m.def(
        "counts",
        [](const DistributedState& state, const py::object& shots, std::optional<std::uint32_t> seed) {
            const std::optional<std::uint64_t> count = shot_count(shots);
            // An empty result stands for a count too large for 64 bits, and is refused before any
            // rank starts sampling here.
            if (!count) throw py::value_error("shots must be less than 2**64");
            // histogram runs after with_engine has returned, so the lock is held again by then.
            return histogram(with_engine(seed, [&](Engine& engine) { return counts(state, engine, *count); }));
        },
        py::arg("state"), py::arg("shots"), py::arg("seed") = py::none(), kCounts);
}

#else

// The name still exists in this build, so a lookup succeeds and only the call fails, with a
// RuntimeError saying what to install. DistributedState and the overloads that take it are absent.
void bind_distributed(py::module_& m) {
    m.def(
        "run_distributed",
        [](const Circuit&) -> py::object {
            throw std::runtime_error("distributed: this build has no MPI; install an MPI library and reinstall Zel");
        },
        py::arg("circuit"), kRunDistributed);
}

#endif

}  // namespace zel::python
