#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backends/simulation.h"
#include "distributed/distributed_state.h"
#include "statevector/sampling.h"

namespace zel {

/// The Born draw of the whole state for each uniform value in `draws` (any order), bit-identical
/// to born_sample on the gathered state: the running sum of squared magnitudes passes from rank to
/// rank in rank order, and one pass over each slice answers every draw of the batch. Collective;
/// the result is on every rank.
std::vector<std::uint64_t> born_samples(const DistributedState& state, std::span<const double> draws);

/// One shot of the circuit's classical register. Every rank advances its own engine by one draw and
/// the draw of rank 0 is used, so seeded engines give the single-process shot.
std::vector<std::int32_t> sample(const DistributedState& state, Engine& engine);

/// `shots` consecutive shots: the rows, and the engine use, of that many `sample` calls, handed to
/// sink in batches. Without classical bits they are answered at once, with no draw.
void sample_many(const DistributedState& state, Engine& engine, std::uint64_t shots, const ShotSink& sink);

/// How often each register occurs among the shots of sample_many, as sorted (bits, count) pairs with
/// classical bit 0 rightmost.
std::vector<std::pair<std::string, std::uint64_t>> counts(const DistributedState& state, Engine& engine,
                                                          std::uint64_t shots);

}  // namespace zel
