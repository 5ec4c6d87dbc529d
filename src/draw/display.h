#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "circuit/state.h"

namespace zel {

/// A state for a notebook: a head line with its qubit count, then its nonzero amplitudes as
/// "|bits⟩: amplitude" lines in basis order, at most `limit` of them, and a last line that says how
/// many nonzero amplitudes were left out.
std::string state_summary(const State& state, std::uint64_t limit);

/// Text in an HTML monospace block, with &, < and > escaped.
std::string html_preformatted(std::string_view text);

}  // namespace zel
