#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "circuit/circuit.h"
#include "circuit/state.h"

namespace zel {

/// Version written by encode_circuit and encode_state; the decoders read every version from 1 to
/// this one. Version 2 stores each node chunk once, so shared nodes stay shared in the bytes.
inline constexpr std::uint32_t kSerializationVersion = 2;

/// Blocks nested deeper than this are refused by both directions, so that bytes written here stay
/// readable by builds whose walks recursed once per level.
inline constexpr std::uint64_t kMaxBlockDepth = 1000;

/// Qubit counts above this are refused by decode_circuit: the count costs memory before any gate.
inline constexpr std::uint64_t kMaxDecodedQubits = std::uint64_t{1} << 20;

/// The circuit as versioned little-endian bytes: names, counts and records, each distinct composite
/// snapshot and each run of nodes shared between circuits once, so the size follows the distinct
/// structure. Throws std::invalid_argument for blocks nested beyond kMaxBlockDepth.
std::string encode_circuit(const Circuit& circuit);

/// Rebuilds a circuit from encode_circuit's bytes (of any version this build reads), checking every
/// record as the builders do and sharing what the writer shared. Throws std::invalid_argument
/// ("zel: …") for truncated, corrupted or foreign input, or for an unknown version.
Circuit decode_circuit(std::string_view bytes);

/// One record's bytes as encode_circuit writes them, with the reference to a block's sub-circuit
/// left as zero: every field of the record, so that hashing them forgets none.
std::string encode_record(const Gate& gate);

/// The amplitudes as versioned little-endian bytes, bit for bit.
std::string encode_state(const State& state);

/// Throws std::invalid_argument ("zel: …") unless the bytes hold a power-of-two count of amplitudes.
State decode_state(std::string_view bytes);

}  // namespace zel
