/*
 * Gives Python the calls that simulate a circuit: run, run_with_probes with its ProbeRun result,
 * unitary, and the thread-count pair. Arguments are parsed and checked while the interpreter lock
 * is held, the simulation then works on a private copy of the circuit with the lock released, and
 * the C++ result becomes a Python object once the lock is back. run picks its path in a fixed
 * order: mps, density_matrix, a batch of points, a non-default fusion or precision, and last the
 * exact state vector. Each later branch relies on the earlier ones having returned, so their order
 * matters.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "backends/density_matrix.h"
#include "backends/method.h"
#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "backends/mps_simulation.h"
#include "statevector/circuit_unitary.h"
#include "points.h"
#include "statevector/points.h"
#include "statevector/executor.h"
#include "run_options.h"
#include "statevector/run.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// A density-matrix run's start: a DensityMatrix, a state (pure), a vector of amplitudes (pure, checked
// as State.from_numpy checks it), or a 2^n x 2^n array that is Hermitian with trace 1 within 1e-10.
DensityMatrix initial_density_matrix(const py::object& initial) {
    // Returned by value, so the run can move from its start while the caller's object keeps its
    // entries. The checks below are for plain arrays and are skipped here.
    if (py::isinstance<DensityMatrix>(initial)) return initial.cast<const DensityMatrix&>();
    if (py::isinstance<State>(initial))
        return DensityMatrix::pure(normalised_state(initial.cast<const State&>().amplitudes));
    // This conversion serves just to read the number of dimensions. If it fails, the array is null
    // and the two-dimensional complex_entries call below is left to raise the error.
    const py::array array = py::array::ensure(initial);
    if (array && array.ndim() == 1) return DensityMatrix::pure(normalised_state(complex_entries(initial, 1)));
    std::vector<py::ssize_t> shape;
    std::vector<std::complex<double>> entries = complex_entries(initial, 2, &shape);
    const auto d = static_cast<std::uint64_t>(shape[0]);
    // d & (d - 1) clears the lowest set bit, so it is zero for a power of two: 8 & 7 is 0, while 6
    // & 5 is 4. Zero would pass that test too, hence its own check.
    if (shape[0] != shape[1] || d == 0 || (d & (d - 1)) != 0)
        throw py::value_error("run: an initial density matrix is square with a power-of-two side");
    // For a power of two the count of trailing zero bits is its logarithm: a side of 8 gives 3
    // qubits.
    const auto n = static_cast<std::uint64_t>(std::countr_zero(d));
    if (n > kMaxDensityQubits) throw py::value_error("run: an initial density matrix of more than 14 qubits");
    std::complex<double> trace = 0.0;
    for (std::uint64_t r = 0; r < d; ++r) {
        trace += entries[r * d + r];
        // Walking the lower triangle with the diagonal meets each mirrored pair once. On the
        // diagonal an entry is compared with its own conjugate, which bounds its imaginary part.
        for (std::uint64_t c = 0; c <= r; ++c) {
            const std::complex<double> a = entries[r * d + c], b = std::conj(entries[c * d + r]);
            // The comparison is written as !(x <= limit) because a NaN difference makes x <= limit
            // false and is then refused; x > limit would let it through. An infinite or NaN entry
            // in the upper triangle is caught the same way, through b.
            if (!std::isfinite(a.real()) || !std::isfinite(a.imag()) || !(std::abs(a - b) <= 1e-10))
                throw py::value_error("run: an initial density matrix must be Hermitian with finite entries");
        }
    }
    // The trace is complex, so a stray imaginary part counts against the tolerance as well.
    if (!(std::abs(trace - 1.0) <= 1e-10))
        throw py::value_error("run: an initial density matrix must have trace 1 (within 1e-10)");
    // The matrix is kept as the amplitudes of a state of 2n qubits, row after row, with entry (r,
    // c) at r * d + c. For 3 qubits d is 8 and the 64 entries fill a 6-qubit state. n_qubits and
    // entries must be set together to agree.
    DensityMatrix rho(0);
    rho.n_qubits = n;
    rho.entries = State(2 * n);
    std::copy(entries.begin(), entries.end(), rho.entries.amplitudes.begin());
    return rho;
}

}  // namespace

void bind_run_functions(py::module_& m) {
    m.def(
        "run",
        [](const Circuit& circuit, const py::object& initial_state, std::optional<std::uint32_t> seed,
           const py::object& params, const std::string& fusion, const std::string& precision,
           const std::string& method, const py::object& max_bond_dimension,
           const py::object& truncation_threshold, const py::object& progress) -> py::object {
            const RunOptions options =
                parse_run_options(fusion, precision, max_bond_dimension, truncation_threshold, method == "mps");
            // Narrower than parse_method, which also knows 'stabilizer' and 'frames'. 'auto' and
            // 'statevector' are not told apart further down: both take the state-vector paths.
            if (method != "auto" && method != "statevector" && method != "density_matrix" && method != "mps")
                throw py::value_error("run: method must be 'auto', 'statevector', 'density_matrix', or 'mps'");
            const std::optional<Points> points = read_points(params, circuit);
            if (method == "mps") {
                if (!initial_state.is_none() || !options.is_default())
                    throw py::value_error(
                        "run: method=\"mps\" runs a circuit from |0...0> in the exact mode (no initial_state, "
                        "fusion or precision)");
                const TruncationOptions truncation{options.max_bond_dimension, options.truncation_threshold};
                if (points && points->batch) {
                    // One slot per point is made up front, so the callback can store result i by
                    // index without touching a Python object while the lock is released.
                    std::vector<MPS> states(points->m);
                    on_copy_without_gil(circuit, [&](const Circuit& c) {
                        for_each_bound_point(c, points->values, points->m, false,
                                             [&](std::uint64_t i, const Circuit& bound) { states[i] = run_mps(bound, truncation, seed); });
                    });
                    // The list is built here because on_copy_without_gil has taken the lock back
                    // by the time it returns. Moving each state spares a second copy of its data.
                    py::list result;
                    for (MPS& state : states) result.append(py::cast(std::move(state)));
                    return result;
                }
                return py::cast(on_copy_without_gil(bound_or_same(circuit, points),
                                                    [&](const Circuit& c) { return run_mps(c, truncation, seed); }));
            }
            if (method == "density_matrix") {
                if (!options.is_default() || (points && points->batch))
                    throw py::value_error(
                        "run: method=\"density_matrix\" runs one circuit in the exact mode (no fusion, precision "
                        "or batch of points)");
                if (initial_state.is_none())
                    return py::cast(on_copy_without_gil(bound_or_same(circuit, points),
                                                        [](const Circuit& c) { return run_density_matrix(c); }));
                // Tested before the initial state is read, so a circuit that is too large is
                // refused for its size and not for some flaw in the array.
                if (circuit.n_qubits > kMaxDensityQubits) return py::cast(run_density_matrix(circuit));  // its refusal
                DensityMatrix start = initial_density_matrix(initial_state);
                return py::cast(on_copy_without_gil(bound_or_same(circuit, points), [&](const Circuit& c) {
                    // The start can be given away because on_copy_without_gil calls this function
                    // once.
                    return run_density_matrix(c, std::move(start));
                }));
            }
            if (points && points->batch) {
                if (!initial_state.is_none() || circuit.is_dynamic())
                    throw py::value_error("run: a batch of points runs a static circuit from |0...0>");
                // Declared outside the progress callback, which can hand back just a Python
                // object; the results come out through this vector instead.
                std::vector<RunResult> states(points->m);
                with_progress(progress, ProgressUnit::points, points->m, "run", [&]() -> py::object {
                    on_copy_without_gil(circuit, [&](const Circuit& c) {
                        for_each_bound_point(c, points->values, points->m, true,
                                             [&](std::uint64_t i, const Circuit& bound) {
                                                 // The explicit RunResult brings both arms of the
                                                 // conditional to one type. Options are passed on
                                                 // just when they differ from the default.
                                                 states[i] = options.is_default() ? RunResult(run(bound))
                                                                                  : run(bound, options);
                                             });
                    });
                    return py::none();
                });
                py::list result;
                for (RunResult& state : states) result.append(py::cast(std::move(state)));
                return result;
            }
            // A batch has returned by now, so what remains is one circuit, with at most one point
            // to bind.
            const Circuit bound = bound_or_same(circuit, points);
            if (!options.is_default()) {
                if (!initial_state.is_none() || bound.is_dynamic())
                    throw py::value_error(
                        "run: fusion=\"wide\" and precision=\"single\" take a static circuit run from |0...0>");
                return py::cast(on_copy_without_gil(bound, [&](const Circuit& c) { return run(c, options); }));
            }
            if (initial_state.is_none())
                return py::cast(on_copy_without_gil(bound, [&](const Circuit& c) { return run(c, seed); }));
            // Both arms give a state of the call's own, which the run below may consume without
            // changing the caller's State or array. An array must be one-dimensional here;
            // complex_entries raises ValueError for a matrix.
            State initial = py::isinstance<State>(initial_state)
                                ? normalised_state(initial_state.cast<const State&>().amplitudes)
                                : normalised_state(complex_entries(initial_state, 1));
            return py::cast(on_copy_without_gil(bound, [&](const Circuit& c) { return run(c, std::move(initial), seed); }));
        },
        py::arg("circuit"), py::arg("initial_state") = py::none(), py::arg("seed") = py::none(),
        py::arg("params") = py::none(), py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double",
        py::arg("method") = "auto", py::arg("max_bond_dimension") = py::none(),
        py::arg("truncation_threshold") = py::none(), py::arg("progress") = py::none(), doc::kRun);
    m.def("set_num_threads", &set_num_threads, py::arg("threads"), doc::kSetNumThreads);
    m.def("num_threads", &num_threads, doc::kNumThreads);
}

void bind_toolkit_functions(py::module_& m) {
    m.def(
        "unitary",
        [](const Circuit& circuit) {
            // This has to come before the shift below, which is undefined for 64 qubits or more.
            if (circuit.n_qubits > kMaxUnitaryQubits)
                throw py::value_error("zel: unitary takes circuits of at most " + std::to_string(kMaxUnitaryQubits) +
                                      " qubits, this one has " + std::to_string(circuit.n_qubits));
            // The side of the matrix: 3 qubits give 8, so 64 entries.
            const auto dim = static_cast<py::ssize_t>(std::uint64_t{1} << circuit.n_qubits);
            // The array takes over the matrix's storage instead of copying up to 4 GiB.
            auto* matrix = new State(on_copy_without_gil(circuit, circuit_unitary));
            // The capsule becomes the base object of the array. The State is deleted when the last
            // array or view that refers to it is gone, so it must not be freed anywhere else.
            const py::capsule owner(matrix, [](void* p) { delete static_cast<State*>(p); });
            return py::array_t<std::complex<double>>({dim, dim}, matrix->amplitudes.data(), owner);
        },
        py::arg("circuit"), doc::kUnitary);
}

void bind_probe_run(py::module_& m) {
    // The states of a ProbeRun are handed out as references into it, not as copies.
    // reference_internal keeps the ProbeRun alive for as long as Python holds one of them.
    py::class_<ProbeRun>(m, "ProbeRun", doc::kProbeRun)
        .def_property_readonly(
            "final", [](const ProbeRun& run) -> const State& { return run.final; },
            py::return_value_policy::reference_internal)
        .def_property_readonly("probes", [](py::object self) {
            // The getter takes the Python object itself because each state below needs it as its
            // parent. A return policy on the property would apply to the list and not reach the
            // states inside the tuples.
            const auto& run = self.cast<const ProbeRun&>();
            py::list captures;
            for (const auto& [label, state] : run.probes)
                captures.append(py::make_tuple(label, py::cast(&state, py::return_value_policy::reference_internal, self)));
            return captures;
        });
    m.def(
        "run_with_probes",
        [](const Circuit& circuit, std::optional<std::uint32_t> seed, const std::string& fusion,
           const std::string& precision) -> py::object {
            const RunOptions options = parse_run_options(fusion, precision);
            // The options select the overload: fusion or precision settings go to the one for
            // static circuits, which gets no seed, and the default goes to the seeded one below,
            // where dynamic circuits are accepted.
            if (!options.is_default()) {
                if (circuit.is_dynamic())
                    throw py::value_error(
                        "run_with_probes: fusion=\"wide\" and precision=\"single\" take a static circuit");
                return py::cast(
                    on_copy_without_gil(circuit, [&](const Circuit& c) { return run_with_probes(c, options); }));
            }
            return py::cast(on_copy_without_gil(circuit, [&](const Circuit& c) { return run_with_probes(c, seed); }));
        },
        py::arg("circuit"), py::arg("seed") = py::none(), py::kw_only(), py::arg("fusion") = "exact",
        py::arg("precision") = "double", doc::kRunWithProbes);
}

}  // namespace zel::python
