/*
 * Registers with Python the functions that evaluate states and circuits: expectation values and
 * gradients in one group, measurement samples and histograms in the other. The circuit bindings
 * parse their text options while the interpreter lock is held, run the simulation on a copy of the
 * circuit with the lock released, and build Python results once it is held again. A single point
 * of params gives a plain result, while a batch gives one entry per point, in the order of the
 * points. The sampling registration also fills the file-level warning class that warn_if_deferred
 * reads, so it has to run before a sampling call can warn.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "backends/method.h"
#include "backends/mps_trajectories.h"
#include "circuit/deferred_measurement.h"
#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "points.h"
#include "run_options.h"
#include "shots.h"
#include "static_warnings.h"
#include "statevector/adjoint.h"
#include "statevector/pauli_sum.h"
#include "statevector/points.h"
#include "statevector/expval.h"
#include "statevector/sampling.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// Rows of `bits` bytes into out, as they are or packed 8 bits a byte (bit 0 of byte 0 first); returns
// the end of what it wrote.
std::uint8_t* copy_rows(const std::uint8_t* rows, std::uint64_t n, std::uint64_t bits, bool packed, std::uint8_t* out) {
    // Unpacked rows already have the layout of the output, back to back with no padding, so the
    // whole batch moves in one copy.
    if (!packed) {
        std::memcpy(out, rows, n * bits);
        return out + n * bits;
    }
    // Rounds up so that each packed row starts on a byte of its own: 10 bits take (10 + 7) / 8 = 2
    // bytes, and 0 bits take none.
    const std::uint64_t width = (bits + 7) / 8;
    for (std::uint64_t r = 0; r < n; ++r, rows += bits, out += width) {
        // The tail loop and the big-endian branch only OR bits in, so the bytes must start at
        // zero. This also leaves the padding bits of the last byte at 0.
        std::memset(out, 0, width);
        std::uint64_t k = 0;
        // Eight 0/1 bytes at a time: the multiply gathers byte j's low bit into bit j of the top byte.
        for (; k + 8 <= bits; k += 8) {
            std::uint64_t eight;
            // Copied rather than read through a cast pointer, since rows + k need not be aligned
            // for a 64-bit load.
            std::memcpy(&eight, rows + k, 8);
            if constexpr (std::endian::native == std::endian::little) {
                // After the mask, byte j holds one bit at position 8j. The multiplier has a bit at
                // 56 - 7j for each j, which moves that bit to 56 + j, and no two partial products
                // share a position, so no carry disturbs the top byte. Bytes 1,0,1,0,0,0,0,0 give
                // binary 101, that is 5.
                out[k / 8] = static_cast<std::uint8_t>(((eight & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
            } else {
                // On a big-endian machine byte j is not at position 8j of the loaded word, so the
                // bits are placed one by one, giving the same packed layout.
                for (std::uint64_t j = 0; j < 8; ++j) out[k / 8] |= static_cast<std::uint8_t>((rows[k + j] & 1u) << j);
            }
        }
        // The last bits % 8 columns. With 10 bits, k runs over 8 and 9 and fills bits 0 and 1 of
        // byte 1, leaving its upper six bits zero.
        for (; k < bits; ++k) out[k / 8] |= static_cast<std::uint8_t>((rows[k] & 1u) << (k % 8));
    }
    // The returned end is the start for the next batch: the sampling callbacks assign it back to
    // their cursor, so successive batches land one after another.
    return out;
}

}  // namespace

namespace {

// Set once at registration; the module keeps the class alive.
PyObject* deferred_measurement_warning = nullptr;

// Once per call: a static circuit that uses a qubit after measuring it keeps deferred measurement.
void warn_if_deferred(const Circuit& circuit) {
    // Circuits that count as dynamic leave here, so the search for a reused qubit is made for
    // static ones only.
    if (circuit.is_dynamic()) return;
    const std::optional<std::uint64_t> qubit = qubit_used_after_measurement(circuit);
    if (!qubit) return;
    const std::string message = deferred_measurement_message(*qubit);
    // PyErr_WarnEx returns nonzero when the user's warning filters turn the warning into an error.
    // The Python exception is then already set and must be thrown on, or the call would continue
    // with an error pending. This needs the interpreter lock, so callers warn before they release
    // it.
    if (PyErr_WarnEx(deferred_measurement_warning, message.c_str(), 1) != 0) throw py::error_already_set();
}

// One float without params (or with one point), else an array of one value per point; points of
// small states run in parallel, each giving the bits of its own call.
template <class Value>
py::object expval_at(const Circuit& circuit, const py::object& params, const py::object& progress, const Value& value) {
    const std::optional<Points> points = read_points(params, circuit);
    // Both no params and a single point end here and give a plain float; only a real batch, even
    // one of length 1, goes on to build an array.
    if (!points || !points->batch) return py::float_(on_copy_without_gil(bound_or_same(circuit, points), value));
    // The array is created and its raw pointer taken while the lock is held, because the workers
    // below may write doubles without the lock but may not touch Python objects.
    py::array_t<double> result(static_cast<py::ssize_t>(points->m));
    double* out = result.mutable_data();
    return with_progress(progress, ProgressUnit::points, points->m, "expval", [&]() -> py::object {
        on_copy_without_gil(circuit, [&](const Circuit& c) {
            // Each point writes only its own slot out[i], so the result does not depend on the
            // order in which points finish.
            for_each_bound_point(c, points->values, points->m, true,
                                 [&](std::uint64_t i, const Circuit& bound) { out[i] = value(bound); });
        });
        return result;
    });
}

// expval(..., shots=N, seed=...): the mean over N trajectories and its standard error, as a tuple.
py::object trajectory_expval(const Circuit& circuit, const PauliSum& hamiltonian, Method method,
                             const RunOptions& options, const py::object& params, const py::object& shots,
                             std::optional<std::uint32_t> seed, const py::object& progress) {
    // Auto is let through and takes the same branch as StateVector below; it does not go through
    // the automatic choice of method that the exact expval uses.
    if (method != Method::Auto && method != Method::StateVector && method != Method::MPS)
        throw py::value_error("expval: shots= averages trajectories; method must be 'auto', 'statevector' or "
                              "'mps'");
    if (!options.is_default())
        throw py::value_error("expval: shots= takes neither fusion=\"wide\" nor precision=\"single\"");
    const std::optional<Points> points = read_points(params, circuit);
    // The result is one (mean, standard error) pair, which has no place for a value per point. A
    // single point is accepted and bound into the circuit below.
    if (points && points->batch) throw py::value_error("expval: shots= takes one point of params, not a batch");
    // An empty result stands for a count too large for 64 bits, and must be ruled out before
    // *count is read.
    const std::optional<std::uint64_t> count = shot_count(shots);
    if (!count) throw py::value_error("expval: shots must be less than 2**64");
    // A mean over no trajectories is undefined, so zero is refused here rather than passed on.
    if (*count < 1) throw py::value_error("expval: shots must be at least 1");
    return with_progress(progress, ProgressUnit::shots, *count, "expval", [&]() -> py::object {
        // Only the plain Estimate struct leaves the part that runs without the lock; the Python
        // tuple is made from it afterwards.
        const Estimate estimate = on_copy_without_gil(bound_or_same(circuit, points), [&](const Circuit& c) {
            // The bond dimension and truncation threshold matter to the MPS trajectories alone, so
            // the other branch is not given them.
            if (method == Method::MPS)
                return expval_mps_trajectories(c, hamiltonian, *count, seed,
                                               {options.max_bond_dimension, options.truncation_threshold});
            return expval_trajectories(c, hamiltonian, *count, seed);
        });
        return py::make_tuple(estimate.mean, estimate.standard_error);
    });
}

// gradient's array (1-D for one point, m x p for a batch), or with `with_value` the pair (value, gradient),
// the value a float or an array of m.
py::object gradient_at(const Circuit& circuit, const py::object& hamiltonian, const py::object& params,
                       const RunOptions& options, bool with_value, const py::object& progress) {
    // Options and Hamiltonian are both checked and converted before the points are read and before
    // the lock is released.
    check_gradient_options(options);
    const PauliSum sum = pauli_sum_from(hamiltonian);
    std::optional<Points> points = read_points(params, circuit);
    // With no params, an empty list is read instead, so that points is set from here on and the
    // code below can use its m and values without a further test.
    if (!points) points = read_points(py::list(), circuit);
    const std::uint64_t p = circuit.parameters().size();
    std::vector<double> grads, values;
    // A batch shows progress in points out of m. A single point is counted in steps, whose number
    // is not known here, so it passes a total of 0.
    with_progress(progress, points->batch ? ProgressUnit::points : ProgressUnit::steps, points->batch ? points->m : 0,
                  with_value ? "value_and_gradient" : "gradient", [&]() -> py::object {
                      on_copy_without_gil(circuit, [&](const Circuit& c) {
                          // The value pointer is null for a plain gradient, so values stays empty
                          // in that case and must not be read unless with_value is set.
                          grads = gradient_points(c, sum, points->values, points->m, with_value ? &values : nullptr,
                                                  options);
                      });
                      // The results travel through grads and values, captured by reference, so the
                      // callback has nothing to hand back but None.
                      return py::none();
                  });
    if (!points->batch) {
        // Given a pointer and no owner, the array constructor copies the data, so the result
        // outlives the local vector.
        py::array_t<double> grad(static_cast<py::ssize_t>(p), grads.data());
        if (!with_value) return grad;
        return py::make_tuple(values[0], grad);
    }
    // The flat vector is read row by row: derivative j of point i sits at grads[i * p + j]. With m
    // = 3 and p = 2, the last point owns entries 4 and 5.
    py::array_t<double> grad({static_cast<py::ssize_t>(points->m), static_cast<py::ssize_t>(p)}, grads.data());
    if (!with_value) return grad;
    return py::make_tuple(py::array_t<double>(static_cast<py::ssize_t>(points->m), values.data()), grad);
}

// A seed given without shots is an error rather than being ignored, so that nobody takes the exact
// value for a seeded estimate. A seed left at None passes.
void refuse_seed_without_shots(const py::object& shots, const std::optional<std::uint32_t>& seed) {
    if (shots.is_none() && seed)
        throw py::value_error("expval: seed= is taken with shots= only; the exact value draws nothing");
}

// The shots a sampling call draws over all its points, for its progress display (0 when too many to
// count, so the bar shows no total).
std::uint64_t shot_total(const py::object& shots, const std::optional<Points>& points) {
    const std::optional<std::uint64_t> count = shot_count(shots);
    // Without a batch there is one run, whether or not a point was given.
    const std::uint64_t m = points && points->batch ? points->m : 1;
    // The limit is tested by division so that the product itself cannot wrap. For 2**63 shots at 4
    // points, UINT64_MAX / 4 is 2**62 - 1, which is smaller than the count, so the total becomes
    // 0. An empty batch skips the division by m and gives 0 from the product.
    if (!count || (m != 0 && *count > UINT64_MAX / m)) return 0;
    return *count * m;
}

}  // namespace

// Adds the expectation-value, gradient and method-query functions to the module. pybind11 tries
// the overloads of one name in the order they were registered, so moving an expval definition can
// change which one a call reaches.
void bind_analysis_functions(py::module_& m) {
    // The Hamiltonian-object overloads come first: they accept nothing the list forms accept.
    m.def("expval", py::overload_cast<const State&, const PauliSum&>(&expval), py::arg("state"),
          py::arg("hamiltonian"), doc::kExpvalStatePauliSum, without_gil());
    // The three circuit overloads of expval follow the same steps: parse the options, refuse a
    // seed without shots, then branch to trajectory_expval or expval_at. They differ in the form
    // of the observable, so a change to the steps or keywords of one belongs in all three.
    m.def(
        "expval",
        [](const Circuit& circuit, const PauliSum& hamiltonian, const std::string& method, const py::object& params,
           const std::string& fusion, const std::string& precision, const py::object& shots,
           std::optional<std::uint32_t> seed, const py::object& max_bond_dimension,
           const py::object& truncation_threshold, const py::object& progress) {
            const Method parsed = parse_method(method);
            const RunOptions options =
                parse_run_options(fusion, precision, max_bond_dimension, truncation_threshold, parsed == Method::MPS);
            refuse_seed_without_shots(shots, seed);
            // The presence of shots alone selects the estimate, and with it the return type: a
            // tuple of mean and standard error instead of a float or an array.
            if (!shots.is_none())
                return trajectory_expval(circuit, hamiltonian, parsed, options, params, shots, seed, progress);
            return expval_at(circuit, params, progress,
                             [&](const Circuit& c) { return expval(c, hamiltonian, parsed, options); });
        },
        py::arg("circuit"), py::arg("hamiltonian"), py::arg("method") = "auto", py::arg("params") = py::none(),
        py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double", py::arg("shots") = py::none(),
        py::arg("seed") = py::none(), py::arg("max_bond_dimension") = py::none(),
        py::arg("truncation_threshold") = py::none(), py::arg("progress") = py::none(), doc::kExpvalCircuitPauliSum);
    m.def("expval", py::overload_cast<const State&, const std::string&>(&expval), py::arg("state"),
          py::arg("pauli"), doc::kExpvalStatePauli, without_gil());
    m.def("expval", py::overload_cast<const State&, const Hamiltonian&>(&expval), py::arg("state"),
          py::arg("hamiltonian"), doc::kExpvalStateHamiltonian, without_gil());
    m.def(
        "expval",
        [](const Circuit& circuit, const std::string& pauli, const std::string& method, const py::object& params,
           const std::string& fusion, const std::string& precision, const py::object& shots,
           std::optional<std::uint32_t> seed, const py::object& max_bond_dimension,
           const py::object& truncation_threshold, const py::object& progress) {
            const Method parsed = parse_method(method);
            const RunOptions options =
                parse_run_options(fusion, precision, max_bond_dimension, truncation_threshold, parsed == Method::MPS);
            refuse_seed_without_shots(shots, seed);
            // trajectory_expval takes a PauliSum only, so the single string becomes a sum of one
            // term with coefficient 1.0, which leaves its expectation value unchanged.
            if (!shots.is_none())
                return trajectory_expval(circuit, PauliSum::from_terms({{1.0, pauli}}), parsed, options, params, shots,
                                         seed, progress);
            // The exact path passes the string on as it is, to the overload of expval made for it.
            // The lambda is called once per bound circuit.
            return expval_at(circuit, params, progress, [&](const Circuit& c) { return expval(c, pauli, parsed, options); });
        },
        py::arg("circuit"), py::arg("pauli"), py::arg("method") = "auto", py::arg("params") = py::none(),
        py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double", py::arg("shots") = py::none(),
        py::arg("seed") = py::none(), py::arg("max_bond_dimension") = py::none(),
        py::arg("truncation_threshold") = py::none(), py::arg("progress") = py::none(), doc::kExpvalCircuitPauli);
    m.def(
        "expval",
        [](const Circuit& circuit, const Hamiltonian& hamiltonian, const std::string& method,
           const py::object& params, const std::string& fusion, const std::string& precision, const py::object& shots,
           std::optional<std::uint32_t> seed, const py::object& max_bond_dimension,
           const py::object& truncation_threshold, const py::object& progress) {
            const Method parsed = parse_method(method);
            const RunOptions options =
                parse_run_options(fusion, precision, max_bond_dimension, truncation_threshold, parsed == Method::MPS);
            refuse_seed_without_shots(shots, seed);
            // The list of terms is converted for the trajectory path only; the exact path below
            // hands the list itself to expval.
            if (!shots.is_none())
                return trajectory_expval(circuit, PauliSum::from_terms(hamiltonian), parsed, options, params, shots,
                                         seed, progress);
            return expval_at(circuit, params, progress,
                             [&](const Circuit& c) { return expval(c, hamiltonian, parsed, options); });
        },
        py::arg("circuit"), py::arg("hamiltonian"), py::arg("method") = "auto", py::arg("params") = py::none(),
        py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double", py::arg("shots") = py::none(),
        py::arg("seed") = py::none(), py::arg("max_bond_dimension") = py::none(),
        py::arg("truncation_threshold") = py::none(), py::arg("progress") = py::none(), doc::kExpvalCircuitHamiltonian);
    m.def("is_clifford", &is_clifford, py::arg("circuit"), doc::kIsClifford);
    // The name is copied into a std::string, which pybind11 returns as a Python str.
    m.def(
        "chosen_method",
        [](const Circuit& circuit, bool exact) { return std::string(method_name(chosen_method(circuit, exact))); },
        py::arg("circuit"), py::kw_only(), py::arg("exact") = false, doc::kChosenMethod);
    // Shares gradient_at with value_and_gradient and differs only in the flag. Neither takes a
    // method or MPS limits, so parse_run_options is left to its defaults for those.
    m.def(
        "gradient",
        [](const Circuit& circuit, const py::object& hamiltonian, const py::object& params, const std::string& fusion,
           const std::string& precision, const py::object& progress) {
            return gradient_at(circuit, hamiltonian, params, parse_run_options(fusion, precision), false, progress);
        },
        py::arg("circuit"), py::arg("hamiltonian"), py::arg("params"), py::kw_only(), py::arg("fusion") = "exact",
        py::arg("precision") = "double", py::arg("progress") = py::none(), doc::kGradient);
    m.def(
        "value_and_gradient",
        [](const Circuit& circuit, const py::object& hamiltonian, const py::object& params, const std::string& fusion,
           const std::string& precision, const py::object& progress) {
            return gradient_at(circuit, hamiltonian, params, parse_run_options(fusion, precision), true, progress);
        },
        py::arg("circuit"), py::arg("hamiltonian"), py::arg("params"), py::kw_only(), py::arg("fusion") = "exact",
        py::arg("precision") = "double", py::arg("progress") = py::none(), doc::kValueAndGradient);
}

// Adds measure, sample, sample_many and counts, then creates the warning class. The bindings refer
// to that class through the static pointer when they are called, not when they are defined, so
// creating it last is enough.
void bind_sampling_functions(py::module_& m) {
    m.def(
        "measure",
        [](const State& state, std::optional<std::uint32_t> seed) { return measure(state, seed); },
        py::arg("state"), py::arg("seed") = py::none(), doc::kMeasureState, without_gil());
    m.def(
        "sample",
        [](const Circuit& circuit, std::optional<std::uint32_t> seed, const std::string& method,
           const std::string& fusion, const std::string& precision, const py::object& max_bond_dimension,
           const py::object& truncation_threshold) {
            const Method parsed = parse_method(method);
            const RunOptions options =
                parse_run_options(fusion, precision, max_bond_dimension, truncation_threshold, parsed == Method::MPS);
            // The method is checked before the warnings, so a call that fails this check raises
            // its error without warning first. All of it happens with the lock held, as issuing a
            // Python warning requires.
            check_method(circuit, parsed);
            warn_if_deferred(circuit);
            warn_static_measurements(circuit);
            // The bits come back as a plain C++ vector, and the list is built from it only after
            // the lock is held again.
            const std::vector<std::int32_t> bits =
                on_copy_without_gil(circuit, [&](const Circuit& c) { return sample(c, seed, parsed, options); });
            // A register too long for a Python list is a MemoryError, like any other failed allocation.
            auto result = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(bits.size())));
            if (!result) throw py::error_already_set();
            for (std::size_t i = 0; i < bits.size(); ++i) {
                // If creating an integer fails midway, result still owns the list and frees it
                // during the unwind; slots not yet filled are null, which list deallocation
                // accepts.
                PyObject* bit = PyLong_FromLong(bits[i]);
                if (!bit) throw py::error_already_set();
                // PyList_SET_ITEM takes over the reference to bit, so there is no matching decref;
                // adding one would free an object the list still holds.
                PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), bit);
            }
            return result;
        },
        py::arg("circuit"), py::arg("seed") = py::none(), py::arg("method") = "auto", py::kw_only(),
        py::arg("fusion") = "exact", py::arg("precision") = "double", py::arg("max_bond_dimension") = py::none(),
        py::arg("truncation_threshold") = py::none(), doc::kSample);
    // The circuit is copied so that other Python threads may change theirs while the lock is released.
    m.def(
        "sample_many",
        [](const Circuit& circuit, const py::object& shots, std::optional<std::uint32_t> seed,
           const std::string& method, const py::object& params, const std::string& fusion,
           const std::string& precision, const py::object& max_bond_dimension,
           const py::object& truncation_threshold, const py::object& progress, bool bit_packed) -> py::object {
            // Every argument is checked before the rows are allocated.
            const Method parsed = parse_method(method);
            const RunOptions options =
                parse_run_options(fusion, precision, max_bond_dimension, truncation_threshold, parsed == Method::MPS);
            // The returned count is not used here; the call is made for the arguments it rejects.
            // The number of rows is worked out from shots again below, once the width is known.
            shot_count(shots);
            check_method(circuit, parsed);
            warn_if_deferred(circuit);
            const std::optional<Points> points = read_points(params, circuit);
            return with_progress(progress, ProgressUnit::shots, shot_total(shots, points), "sample_many",
                                 [&]() -> py::object {
                if (points && points->batch) {
                    // m blocks of rows, each what a call with that point alone returns, points in order.
                    // Zero points are zero blocks of that shape, allocated for none.
                    const std::uint64_t bits = circuit.n_clbits;
                    // bits is the width of a row as the simulator delivers it, width the bytes it
                    // takes in the result. copy_rows needs the first and the array shape the
                    // second; for 10 classical bits they are 10 and 2 when packed.
                    const std::uint64_t width = bit_packed ? (bits + 7) / 8 : bits;
                    const std::uint64_t count = row_count(shots, width);
                    // Tests that count * width * m bytes fit in a signed size without forming the
                    // product, which could wrap to a small number and lead to an array too short
                    // for the writes. Zero width and zero points are excluded first because both
                    // are divisors here.
                    if (width != 0 && points->m != 0 &&
                        count > static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / width / points->m) {
                        PyErr_SetString(PyExc_MemoryError, "sample_many: cannot allocate the rows of every point");
                        throw py::error_already_set();
                    }
                    // The axes are point, shot, byte. The last axis varies fastest, so writing
                    // whole rows one after another fills the array block by block.
                    py::array_t<std::uint8_t> rows({static_cast<py::ssize_t>(points->m), static_cast<py::ssize_t>(count),
                                                    static_cast<py::ssize_t>(width)});
                    // One cursor serves all points: each batch of rows moves it on, and the next
                    // point starts where the previous one stopped. The points must therefore run
                    // one at a time and in order, unlike in expval_at, where each has its own
                    // slot.
                    std::uint8_t* out = rows.mutable_data();
                    on_copy_without_gil(circuit, [&](const Circuit& c) {
                        for_each_bound_point(c, points->values, points->m, false, [&](std::uint64_t, const Circuit& bound) {
                            // The same seed goes to every point, which is what makes each block
                            // equal to a separate call with that point. count is likewise the
                            // number of rows per point, not over the batch.
                            sample_many(bound, count, seed, parsed, [&](const std::uint8_t* batch, std::uint64_t n) {
                                out = copy_rows(batch, n, bits, bit_packed, out);
                            }, options);
                        });
                    });
                    return rows;
                }
                const std::uint64_t bits = circuit.n_clbits;
                py::array_t<std::uint8_t> rows = allocate_rows(shots, bit_packed ? (bits + 7) / 8 : bits);
                warn_static_measurements(circuit);
                // The count is read back from the array's shape, so the number of rows requested
                // from the simulator is the number there is room for.
                const auto count = static_cast<std::uint64_t>(rows.shape(0));
                std::uint8_t* out = rows.mutable_data();
                // Binding and copying happen while the lock is held. Once it is released, another
                // thread may alter the caller's circuit, but not this snapshot.
                const Circuit snapshot = bound_or_same(circuit, points);
                {
                    // The inner braces end the release before rows is returned, since handling the
                    // Python array object needs the lock. The callback inside only writes through
                    // the raw pointer.
                    py::gil_scoped_release release;
                    sample_many(snapshot, count, seed, parsed,
                                [&](const std::uint8_t* batch, std::uint64_t count) {
                                    out = copy_rows(batch, count, bits, bit_packed, out);
                                },
                                options);
                }
                return rows;
            });
        },
        py::arg("circuit"), py::arg("shots"), py::arg("seed") = py::none(), py::arg("method") = "auto",
        py::arg("params") = py::none(), py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double",
        py::arg("max_bond_dimension") = py::none(), py::arg("truncation_threshold") = py::none(), py::arg("progress") = py::none(), py::arg("bit_packed") = false, doc::kSampleMany);
    m.def(
        "counts",
        [](const Circuit& circuit, const py::object& shots, std::optional<std::uint32_t> seed,
           const std::string& method, const py::object& params, const std::string& fusion,
           const std::string& precision, const py::object& max_bond_dimension,
           const py::object& truncation_threshold, const py::object& progress) -> py::object {
            const Method parsed = parse_method(method);
            const RunOptions options =
                parse_run_options(fusion, precision, max_bond_dimension, truncation_threshold, parsed == Method::MPS);
            warn_if_deferred(circuit);
            const std::optional<std::uint64_t> count = shot_count(shots);
            // Checked ahead of both branches, since each of them dereferences count.
            if (!count) throw py::value_error("shots must be less than 2**64");
            check_method(circuit, parsed);
            warn_static_measurements(circuit);
            const std::optional<Points> points = read_points(params, circuit);
            return with_progress(progress, ProgressUnit::shots, shot_total(shots, points), "counts",
                                 [&]() -> py::object {
                if (points && points->batch) {
                    // One slot per point, sized in advance, so that each point stores its tally by
                    // index in plain C++ types while the lock is released.
                    std::vector<std::vector<std::pair<std::string, std::uint64_t>>> tallies(points->m);
                    on_copy_without_gil(circuit, [&](const Circuit& c) {
                        for_each_bound_point(c, points->values, points->m, false, [&](std::uint64_t i, const Circuit& bound) {
                            tallies[i] = counts(bound, *count, seed, parsed, options);
                        });
                    });
                    // The Python histograms are built afterwards with the lock held, and appended
                    // in slot order, so entry i of the list belongs to point i.
                    py::list result;
                    for (const auto& tally : tallies) result.append(histogram(tally));
                    return result;
                }
                // As in sample_many, the bound copy is taken before the lock is released, so the
                // run does not read the caller's circuit.
                const Circuit snapshot = bound_or_same(circuit, points);
                std::vector<std::pair<std::string, std::uint64_t>> tally;
                {
                    // Only the tally is computed inside this scope; histogram builds a Python
                    // object and so waits until the lock is back.
                    py::gil_scoped_release release;
                    tally = counts(snapshot, *count, seed, parsed, options);
                }
                return histogram(tally);
            });
        },
        py::arg("circuit"), py::arg("shots"), py::arg("seed") = py::none(), py::arg("method") = "auto",
        py::arg("params") = py::none(), py::kw_only(), py::arg("fusion") = "exact", py::arg("precision") = "double",
        py::arg("max_bond_dimension") = py::none(), py::arg("truncation_threshold") = py::none(), py::arg("progress") = py::none(), doc::kCounts);
    // Deriving from UserWarning lets Python's ordinary warning filters apply, including the one
    // that turns it into an exception, which warn_if_deferred passes on.
    deferred_measurement_warning =
        PyErr_NewExceptionWithDoc("_zelpy.DeferredMeasurementWarning", doc::kDeferredMeasurementWarning,
                                  PyExc_UserWarning, nullptr);
    // A null result means Python has already set an exception; throwing it makes the registration
    // fail instead of leaving a null class for later calls.
    if (!deferred_measurement_warning) throw py::error_already_set();
    // Borrowing takes an additional reference for the module, so the one returned at creation
    // stays with the static pointer. Stealing it here would leave the pointer without a reference
    // of its own.
    m.add_object("DeferredMeasurementWarning", py::reinterpret_borrow<py::object>(deferred_measurement_warning));
}

}  // namespace zel::python
