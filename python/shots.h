#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::python {

/// A shot count, with messages that say what is wrong with it; nullopt for 2**64 or more.
std::optional<std::uint64_t> shot_count(const pybind11::handle& shots);

/// The number of rows of `width` bytes that sample_many returns for `shots`, or MemoryError when a
/// count that large cannot be held; nothing is allocated.
std::uint64_t row_count(const pybind11::handle& shots, std::uint64_t width);

/// The (shots, width) uint8 array for sample_many, allocated before any simulation work so that a
/// count that cannot be held fails at once with MemoryError.
pybind11::array_t<std::uint8_t> allocate_rows(const pybind11::handle& shots, std::uint64_t width);

/// The dict that counts returns, from sorted (bits, count) pairs.
pybind11::dict histogram(const std::vector<std::pair<std::string, std::uint64_t>>& tally);

}  // namespace zel::python
