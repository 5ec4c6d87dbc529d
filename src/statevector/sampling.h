#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/single_state.h"

namespace zel {

/// The random engine of both backends: 32-bit MT19937 with the standard seeding and tempering.
using Engine = std::mt19937;

/// The calling thread's engine for unseeded `measure` calls, seeded from the platform at first use.
Engine& measure_engine();
/// The calling thread's engine for unseeded circuit-level `sample` calls.
Engine& sample_engine();

/// f(engine) with a fresh engine seeded with `seed`, or without a seed with the thread's
/// sample_engine(), which goes on from where f leaves it.
template <class F>
auto with_sample_engine(std::optional<std::uint32_t> seed, const F& f) {
    if (seed) {
        Engine engine(*seed);
        return f(engine);
    }
    return f(sample_engine());
}

/// A draw in [0, 1) from exactly two engine outputs: 21 bits of the first, 32 of the second.
double uniform01(Engine& engine);

/// A basis index drawn by the Born rule; a shortfall in the squared norm goes to the last index. Throws
/// std::invalid_argument when a NaN amplitude has made the running sum NaN before the draw was met.
std::uint64_t born_sample(const State& state, Engine& engine);

/// What `indices.size()` consecutive born_sample calls on one engine return, bit for bit, from one
/// pass over the amplitudes: the draws are sorted and met by the same running sum in the same order.
void born_sample_many(const State& state, Engine& engine, std::span<std::uint64_t> indices);

/// born_sample with a fresh engine for `seed`, or with the thread's measure engine. Throws
/// std::invalid_argument, before drawing, when an amplitude is NaN or infinite.
std::uint64_t measure(const State& state, std::optional<std::uint32_t> seed);

/// The same draws over a single-precision state: its probabilities are squared and summed in double.
std::uint64_t born_sample(const SingleState& state, Engine& engine);
void born_sample_many(const SingleState& state, Engine& engine, std::span<std::uint64_t> indices);
std::uint64_t measure(const SingleState& state, std::optional<std::uint32_t> seed);

/// The classical register size and the (qubit, clbit) pairs of the circuit's top-level measurements.
struct MeasurementList {
    std::uint64_t n_clbits = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> records;
};

MeasurementList extract_measurements(const Circuit& circuit);

/// One shot: a single Born draw of the state, read through the measurement list.
std::vector<std::int32_t> sample_register(const State& state, const MeasurementList& measurements, Engine& engine);
std::vector<std::int32_t> sample_register(const SingleState& state, const MeasurementList& measurements, Engine& engine);

/// Writes the register of a sampled basis index into `row` (n_clbits bytes, each 0 or 1).
void write_register(std::uint64_t index, const MeasurementList& measurements, std::uint8_t* row);

}  // namespace zel
