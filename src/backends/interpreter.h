#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "circuit/lowering.h"

// The one interpreter of a lowered program for the trajectory engines: it follows the branches, and the
// engine's machine does the rest.
namespace zel {

/// True when the bits hold the value, bit 0 of value being clbits[0].
bool condition_holds(const std::vector<std::uint8_t>& bits, const std::vector<std::uint64_t>& clbits,
                     std::uint64_t value);

/// Runs step `i` of the program on `machine` and returns the step to go on at: a branch whose condition
/// `bits` fail skips its block. The machine gives, for the steps of each kind,
///
///     void segment(const ProgramStep&);                     // step.segment, its qubits resolved
///     void measure(const ProgramStep&, std::uint8_t& bit);  // collapse step.qubit; `bit` is bits[step.clbit]
///     void reset(const ProgramStep&);
///     void channel(const ProgramStep&);
///
/// An engine without channels throws from `channel`; a static program's machine may leave `bit` alone.
template <class Machine>
std::size_t execute(const Program& program, std::size_t i, std::vector<std::uint8_t>& bits, Machine& machine) {
    const ProgramStep& s = program.steps[i];
    switch (s.kind) {
        case ProgramStep::Kind::segment: machine.segment(s); break;
        case ProgramStep::Kind::branch: return condition_holds(bits, s.clbits, s.value) ? i + 1 : s.skip_to;
        case ProgramStep::Kind::measure: machine.measure(s, bits[s.clbit]); break;
        case ProgramStep::Kind::reset: machine.reset(s); break;
        case ProgramStep::Kind::channel: machine.channel(s); break;
    }
    return i + 1;
}

/// Runs steps from `from` until `to` (or the end) is reached.
template <class Machine>
void interpret(const Program& program, std::size_t from, std::size_t to, std::vector<std::uint8_t>& bits,
               Machine& machine) {
    for (std::size_t i = from; i < to;) i = execute(program, i, bits, machine);
}

template <class Machine>
void interpret(const Program& program, std::vector<std::uint8_t>& bits, Machine& machine) {
    interpret(program, 0, program.steps.size(), bits, machine);
}

}  // namespace zel
