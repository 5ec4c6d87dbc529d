#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The primitive steps that every tableau engine applies natively; a Clifford kind is a product of them.
namespace zel {

enum class CliffordPrimitive : std::uint8_t { h, s, sdg, x, y, z, cx, cy, cz, swap };

/// One primitive on the row's local operands a (and b for the two-qubit ones).
struct CliffordStep {
    CliffordPrimitive primitive;
    std::uint8_t a;
    std::uint8_t b = 0;
};

/// The most operands a Clifford row has, so that engines map them without allocating.
inline constexpr std::size_t kMaxCliffordOperands = 4;

/// The steps of a Clifford row, in the order they act; equal to the kind's matrix up to a global phase.
using CliffordSteps = std::span<const CliffordStep>;

}  // namespace zel
