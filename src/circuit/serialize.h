#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "circuit/circuit.h"
#include "circuit/state.h"

namespace zel {

/// Version written by encode_circuit and encode_state; the decoders accept only this one.
inline constexpr std::uint32_t kSerializationVersion = 1;

/// Version of the circuits that have parameters: each record also carries its angle expressions.
/// Circuits without parameters are still written as version 1, byte for byte as before.
inline constexpr std::uint32_t kParameterSerializationVersion = 2;

/// Blocks nested deeper than this are refused by both directions: every walk over a circuit recurses
/// once per level.
inline constexpr std::uint64_t kMaxBlockDepth = 1000;

/// Qubit counts above this are refused by decode_circuit: the count costs memory before any gate.
inline constexpr std::uint64_t kMaxDecodedQubits = std::uint64_t{1} << 20;

/// The circuit as versioned little-endian bytes: name, counts, every record, and each distinct
/// composite snapshot once. Throws std::invalid_argument for blocks nested beyond kMaxBlockDepth.
std::string encode_circuit(const Circuit& circuit);

/// Rebuilds a circuit from encode_circuit's bytes through the validating builders, sharing each
/// snapshot among the blocks that used it. Throws std::invalid_argument ("zel: …") for truncated,
/// corrupted or foreign input, or for a version other than kSerializationVersion.
Circuit decode_circuit(std::string_view bytes);

/// The amplitudes as versioned little-endian bytes, bit for bit.
std::string encode_state(const State& state);

/// Throws std::invalid_argument ("zel: …") unless the bytes hold a power-of-two count of amplitudes.
State decode_state(std::string_view bytes);

}  // namespace zel
