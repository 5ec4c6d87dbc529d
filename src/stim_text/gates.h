#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "circuit/gate.h"

// Stim's unitary gates as products of Zel's Clifford kinds (each equal to Stim's gate up to a global
// phase), and the Stim name that the writer gives each Zel kind that has one.
namespace zel::stim_text {

/// One Zel gate on local operands (b unused for one-qubit kinds).
struct ZelStep {
    GateKind kind;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
};

struct StimGate {
    std::string_view name;
    /// 1 or 2: the targets are taken this many at a time.
    std::uint32_t width;
    /// In circuit order; empty for the identities.
    std::span<const ZelStep> steps;
};

/// The unitary gate of that (upper-case) name or alias; nullptr when the name is not one.
const StimGate* find_stim_gate(std::string_view name);

/// The Stim gate that is exactly this Zel kind, or an empty view when none is.
std::string_view stim_name(GateKind kind);

}  // namespace zel::stim_text
