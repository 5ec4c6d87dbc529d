#pragma once

#include <string>

#include "stim_text/program.h"

namespace zel {

/// Writes a program as Stim's circuit text: classical bit k is Stim's measurement k (bits no measurement
/// writes become MPAD 0). The circuit's detector and observable records stand where they are; a circuit
/// without them has the program's record sets written instead, each detector after its last record and
/// the observables at the end. A repeat block is one REPEAT, other composite blocks are written out in
/// place, barriers become TICK and probes nothing. A record Stim
/// cannot express (a non-Clifford gate, a channel that is not a Pauli channel, a symbolic angle, a
/// measurement out of record order, a condition other than one bit controlling a Pauli) throws
/// std::invalid_argument("to_stim_text: …") naming it.
std::string to_stim_text(const StimProgram& program);

}  // namespace zel
