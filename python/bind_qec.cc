/*
 * Exposes quantum error correction tools to Python: building a DetectorErrorModel from a circuit,
 * turning it into check matrices, and sampling detectors and observables. In the model, one list
 * of targets mixes detectors and observables, told apart by kObservableTarget, and the code here
 * splits them into separate names or matrices. Samples come back as bytes, one per bit or eight
 * bits to a byte, and are copied into numpy arrays either apart or joined with the detectors
 * first.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <map>
#include <optional>

#include "backends/detector_sampler.h"
#include "bindings.h"
#include "convert.h"
#include "docstrings.h"
#include "dem/error_model.h"
#include "shots.h"

namespace py = pybind11;

namespace zel::python {
namespace {

// Copies the buffer into a new array of rows by width. The array starts uninitialised and the copy
// length comes from the vector, so bytes must hold exactly rows * width entries. An empty vector
// may have a null data pointer, hence the test before memcpy.
py::array_t<std::uint8_t> as_array(std::vector<std::uint8_t>& bytes, std::uint64_t rows, std::uint64_t width) {
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width)});
    if (!bytes.empty()) std::memcpy(out.mutable_data(), bytes.data(), bytes.size());
    return out;
}

py::tuple target_names(const std::vector<std::uint64_t>& targets) {
    py::tuple out(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Values below kObservableTarget are detector numbers; the rest are observables with that
        // flag added, which is masked off for the name. So 3 becomes "D3" and kObservableTarget |
        // 1 becomes "L1".
        const std::uint64_t t = targets[i];
        out[i] = py::str((t < kObservableTarget ? "D" : "L") +
                         std::to_string(t < kObservableTarget ? t : t & ~kObservableTarget));
    }
    return out;
}

// Columns of the check matrix: the errors, or with decomposed errors their pieces, equal pieces merged
// as independent events.
py::tuple check_matrix(const DetectorErrorModel& model) {
    // Entry j of priors belongs to entry j of columns, and index maps a target list to its j. The
    // key is the list itself, so two lists merge only if their targets also stand in the same
    // order.
    std::vector<std::vector<std::uint64_t>> columns;
    std::vector<double> priors;
    std::map<std::vector<std::uint64_t>, std::size_t> index;
    const auto add = [&](const std::vector<std::uint64_t>& targets, double p) {
        // The current column count is the position a new column will take, so it has to be read
        // before the push_back below.
        auto [it, added] = index.try_emplace(targets, columns.size());
        if (added) {
            columns.push_back(targets);
            priors.push_back(p);
        } else {
            double& q = priors[it->second];
            // The chance that exactly one of two independent events happens, since two identical
            // flips cancel. With q = 0.1 and p = 0.2 this gives 0.1 * 0.8 + 0.2 * 0.9 = 0.26.
            q = q * (1.0 - p) + p * (1.0 - q);
        }
    };
    for (const ErrorMechanism& e : model.errors) {
        // An error without pieces adds its own targets. Otherwise its pieces are added instead,
        // each with the full probability of the error.
        if (e.pieces.empty()) add(e.targets, e.probability);
        for (const auto& piece : e.pieces) add(piece, e.probability);
    }
    // Called once for detectors and once for observables. Both passes walk the same columns in the
    // same order, so column j of either matrix matches priors[j].
    const auto csc = [&](bool observables) {
        // Compressed column form: the rows of column j are indices[indptr[j]] up to, but not
        // including, indices[indptr[j + 1]]. Columns {D0, D2} and {D1} give indices 0, 2, 1 and
        // indptr 0, 2, 3.
        std::vector<std::int64_t> indptr{0}, indices;
        for (const auto& column : columns) {
            for (std::uint64_t t : column)
                if ((t >= kObservableTarget) == observables)
                    indices.push_back(static_cast<std::int64_t>(observables ? t & ~kObservableTarget : t));
            // Written even when nothing matched, so a column with no target of this sort stays in
            // the matrix as an empty one and the numbering holds.
            indptr.push_back(static_cast<std::int64_t>(indices.size()));
        }
        // The row count comes from the model and not from the largest index seen, so a detector
        // that no error flips still has its row of zeros.
        const std::uint64_t rows = observables ? model.num_observables : model.num_detectors;
        py::array_t<std::uint8_t> data(static_cast<py::ssize_t>(indices.size()));
        std::fill(data.mutable_data(), data.mutable_data() + indices.size(), 1);
        py::tuple shape = py::make_tuple(rows, columns.size());
        py::object parts = py::make_tuple(data, py::array_t<std::int64_t>(indices.size(), indices.data()),
                                          py::array_t<std::int64_t>(indptr.size(), indptr.data()));
        try {
            return py::module_::import("scipy.sparse").attr("csc_matrix")(parts, py::arg("shape") = shape);
        } catch (const py::error_already_set& e) {
            // Falls back to a dense matrix only when the import fails; other Python errors, such
            // as one raised by csc_matrix itself, are passed on.
            if (!e.matches(PyExc_ImportError)) throw;
        }
        // Without scipy, the same matrix dense.
        py::array_t<std::uint8_t> dense({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns.size())});
        std::uint8_t* d = dense.mutable_data();
        // A new numpy array is not cleared, and the loop below writes nothing but the ones. Rows
        // are contiguous, so with 3 columns the entry at row 2, column 1 is d[7].
        std::fill(d, d + rows * columns.size(), 0);
        for (std::size_t j = 0; j < columns.size(); ++j)
            for (auto k = indptr[j]; k < indptr[j + 1]; ++k) d[static_cast<std::size_t>(indices[k]) * columns.size() + j] = 1;
        // Converted to py::object because both return statements of the lambda must have the same
        // type.
        return py::object(dense);
    };
    return py::make_tuple(csc(false), csc(true), py::array_t<double>(priors.size(), priors.data()));
}

}  // namespace

void bind_qec(py::module_& m) {
    py::class_<DetectorErrorModel>(m, "DetectorErrorModel", doc::kDetectorErrorModel)
        .def_property_readonly("num_detectors", [](const DetectorErrorModel& d) { return d.num_detectors; })
        .def_property_readonly("num_observables", [](const DetectorErrorModel& d) { return d.num_observables; })
        .def_property_readonly("num_errors", [](const DetectorErrorModel& d) { return d.errors.size(); })
        .def_property_readonly(
            "errors",
            [](const DetectorErrorModel& d) {
                // Gives each error as (probability, targets, pieces), with the targets as "D" and
                // "L" names. The pieces are an empty tuple for an error that has none.
                py::list out;
                for (const ErrorMechanism& e : d.errors) {
                    py::list pieces;
                    for (const auto& piece : e.pieces) pieces.append(target_names(piece));
                    out.append(py::make_tuple(e.probability, target_names(e.targets), py::tuple(pieces)));
                }
                return out;
            },
            doc::kDemErrors)
        .def("check_matrix", &check_matrix, doc::kDemCheckMatrix)
        .def("__str__", [](const DetectorErrorModel& d) { return d.text(); })
        .def("__repr__", [](const DetectorErrorModel& d) {
            return "zel.DetectorErrorModel(" + std::to_string(d.num_detectors) + " detectors, " +
                   std::to_string(d.num_observables) + " observables, " + std::to_string(d.errors.size()) + " errors)";
        });
    m.def(
        "detector_error_model",
        [](const Circuit& circuit, bool decompose_errors, bool approximate_disjoint_errors) {
            // The callback captures plain flags and touches no Python objects; keep it so, since
            // it is meant to run without the GIL.
            return on_copy_without_gil(circuit, [&](const Circuit& c) {
                return detector_error_model(c, decompose_errors, approximate_disjoint_errors);
            });
        },
        py::arg("circuit"), py::arg("decompose_errors") = false, py::kw_only(),
        py::arg("approximate_disjoint_errors") = false, doc::kDetectorErrorModelFunction);
    m.def(
        "sample_detectors",
        [](const Circuit& circuit, const py::object& shots, std::optional<std::uint64_t> seed, bool separate_observables,
           bool bit_packed) -> py::object {
            const std::optional<std::uint64_t> count = shot_count(shots);
            // An empty result from shot_count is reported as a count too large for 64 bits.
            if (!count) throw py::value_error("shots must be less than 2**64");
            DetectorSamples s = on_copy_without_gil(
                circuit, [&](const Circuit& c) { return sample_detectors(c, *count, seed, bit_packed); });
            // Bytes per row for n bits: n when unpacked, or n / 8 rounded up when packed, so 10
            // bits take 2 bytes.
            const auto width = [&](std::uint64_t n) { return bit_packed ? (n + 7) / 8 : n; };
            py::array_t<std::uint8_t> det = as_array(s.detectors, s.shots, width(s.counts.detectors));
            py::array_t<std::uint8_t> obs = as_array(s.observables, s.shots, width(s.counts.observables));
            if (separate_observables) return py::make_tuple(det, obs);
            // With one byte per bit, joining along axis 1 is enough to put the observables after
            // the detectors.
            if (!bit_packed) return py::module_::import("numpy").attr("concatenate")(py::make_tuple(det, obs), 1);
            // Packed together, the observables' bits follow the detectors' in one bit string a row.
            const std::uint64_t n = s.counts.detectors + s.counts.observables;
            // Packed rows cannot simply be placed side by side, because the padding of the last
            // detector byte would end up in the middle. With 10 detectors and 3 observables the
            // separate rows take 2 + 1 bytes, while the joined 13 bits fit in 2.
            py::array_t<std::uint8_t> both({static_cast<py::ssize_t>(s.shots), static_cast<py::ssize_t>((n + 7) / 8)});
            std::uint8_t* out = both.mutable_data();
            // The loops below set bits with |= and never clear one, so the buffer has to start at
            // zero.
            std::fill(out, out + s.shots * ((n + 7) / 8), 0);
            const std::uint64_t wd = width(s.counts.detectors), wo = width(s.counts.observables), wb = (n + 7) / 8;
            for (std::uint64_t r = 0; r < s.shots; ++r) {
                // Bit k of a row lives in byte k / 8 at position k % 8, counted from the lowest
                // bit. Detector bits keep their position in the joined row.
                for (std::uint64_t k = 0; k < s.counts.detectors; ++k)
                    if ((s.detectors[r * wd + k / 8] >> (k % 8)) & 1) out[r * wb + k / 8] |= std::uint8_t(1u << (k % 8));
                for (std::uint64_t k = 0; k < s.counts.observables; ++k) {
                    // Observables are shifted by the number of detectors: after 10 detectors,
                    // observable 0 moves from byte 0, bit 0 to byte 1, bit 2. Source and target
                    // positions can therefore differ within a byte, which is why bits are moved
                    // one at a time.
                    const std::uint64_t j = s.counts.detectors + k;
                    if ((s.observables[r * wo + k / 8] >> (k % 8)) & 1) out[r * wb + j / 8] |= std::uint8_t(1u << (j % 8));
                }
            }
            return both;
        },
        py::arg("circuit"), py::arg("shots"), py::arg("seed") = py::none(), py::arg("separate_observables") = true,
        py::arg("bit_packed") = false, doc::kSampleDetectors);
}

}  // namespace zel::python
