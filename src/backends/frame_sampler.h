#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backends/frame_noise.h"
#include "backends/simulation.h"
#include "circuit/circuit.h"
#include "statevector/sampling.h"

namespace zel {

/// One step of a compiled frame program; qubits and classical bits are those of the whole circuit.
struct FrameInstruction {
    enum class Op : std::uint8_t { h, s, cx, cy, cz, swap, randomize_z, measure, reset, pauli_if, noise };
    Op op = Op::h;
    std::uint64_t a = 0;      ///< qubit (control, first operand)
    std::uint64_t b = 0;      ///< second qubit; measure: the classical bit
    std::uint64_t index = 0;  ///< randomize_z: the shot's random bit; measure: the reference outcome;
                              ///< pauli_if: the condition in FrameProgram::conditions;
                              ///< noise: the location in FrameProgram::noise
};

/// A Pauli product applied to the shots whose classical bits hold `value` on `clbits` exactly when the
/// reference run's bits did not (or the other way round).
struct FrameCondition {
    std::vector<std::uint64_t> clbits;  ///< bit k of value is clbits[k]
    std::uint64_t value = 0;
    bool reference_holds = false;
    std::vector<std::uint64_t> x_qubits;  ///< an X (or the X part of a Y) on each
    std::vector<std::uint64_t> z_qubits;
};

/// A Clifford circuit, measurements collapsing where they stand, as one reference run on the tableau (its
/// outcomes fixed without drawing) and the frame updates that give every other shot relative to it. Each
/// shot takes `n_random` engine outputs, whatever it measures: one per Z bit that the program
/// randomises (at the start and after measurements and resets, where a Z can still reach a measurement).
struct FrameProgram {
    std::uint64_t n_qubits = 0;
    std::uint64_t n_clbits = 0;
    std::uint64_t n_random = 0;
    std::vector<FrameInstruction> instructions;
    std::vector<FrameCondition> conditions;
    /// Pauli channels and readout flips in program order. A program with noise draws each shot's
    /// random bits and then its noise events (see draw_noise_events) before the next shot's.
    std::vector<FrameNoise> noise;
};

/// Whether the frame sampler runs the circuit: every record, at any depth, is a Clifford gate, a
/// measurement (with or without a readout flip), a Pauli channel, a reset, a barrier or a probe, and every classically controlled block holds only Pauli
/// gates (and barriers), so that a shot whose condition differs from the reference only adds a Pauli.
bool frames_apply(const Circuit& circuit);

/// The reference run and the frame program. Throws std::invalid_argument when frames_apply is false.
FrameProgram compile_frames(const Circuit& circuit);

/// `shots` consecutive shots, handed to sink in batches; shot i takes engine outputs [i·n_random,
/// (i+1)·n_random) of the run, the lowest bit of each, so one shot at a time gives the same rows.
void sample_frames(const FrameProgram& program, Engine& engine, std::uint64_t shots, const ShotSink& sink);

/// A backend over the frame program: `sample` is one shot of `sample_many`. It has no final state, so
/// expval throws std::invalid_argument.
std::unique_ptr<Simulation> make_frame_simulation(const Circuit& circuit);

}  // namespace zel
