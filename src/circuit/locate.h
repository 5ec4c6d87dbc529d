#pragma once

#include <functional>
#include <string>

#include "circuit/circuit.h"

namespace zel {

/// Where the first record in program order that `match` accepts sits, as "t at position 5 of block 'm'
/// at position 2" (positions count from 0); empty when no record matches. Blocks are searched in place,
/// each shared snapshot once, with an explicit stack. With `inside_blocks` only records that sit inside
/// some block are looked at. A block without contents is offered to `match` like any other record.
std::string locate_gate(const Circuit& circuit, const std::function<bool(const Gate&)>& match,
                        bool inside_blocks = false);

/// "block 'm'", or "block 'circ'" for an unlabelled one, as drawings name them.
std::string describe_block(const Gate& gate);

}  // namespace zel
