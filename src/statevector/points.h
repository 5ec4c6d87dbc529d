#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "circuit/circuit.h"

namespace zel {

/// Calls f(i) for every point i in [0, m), each exactly once. Points of states too small to be split
/// across threads (below kParallelThreshold amplitudes) run in parallel, one whole point per thread at
/// a time; larger ones run one after another, each using every thread. A point's result never depends
/// on which thread ran it, so both give the bits of running the points one by one.
void for_each_point(std::uint64_t m, std::uint64_t n_qubits, const std::function<void(std::uint64_t)>& f);

/// Binds row i of points (m rows of one value per circuit parameter, row-major) and calls f(i, bound)
/// for every row: through for_each_point when parallel, else in order on the calling thread. Throws
/// std::invalid_argument when points does not hold m such rows.
void for_each_bound_point(const Circuit& circuit, std::span<const double> points, std::uint64_t m, bool parallel,
                          const std::function<void(std::uint64_t, const Circuit&)>& f);

}  // namespace zel
