#pragma once

#include <functional>

#include "circuit/circuit.h"

namespace zel {

/// A copy of `root` whose records are rewritten: a block record for which `enter` says yes keeps its
/// place and points at its rewritten body (each distinct snapshot rewritten once, and with a stack of its
/// own, because blocks nest deeper than the C++ stack); every other record is passed to `rewrite`, which
/// appends what stands in its place. Each copy keeps its circuit's name, qubit and classical-bit counts and
/// `dynamic=`; the root keeps its registers.
Circuit rewrite_records(const Circuit& root, const std::function<bool(const Gate&)>& enter,
                        const std::function<void(const Gate&, Circuit&)>& rewrite);

}  // namespace zel
