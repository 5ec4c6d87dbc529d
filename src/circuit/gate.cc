/*
 * Maps a kind's number to its static facts, and a block's classical bit to the outer circuit's.
 * Numbers 0 to 41 index the gate table and 42 to 51 the channel table; the rest share a
 * placeholder row. Both tables are positional, so adding or moving an enum value means changing
 * the matching row and the range constants together.
 */
#include "circuit/gate.h"

#include <array>
#include <stdexcept>
#include <string>

namespace zel {
namespace {

// CAUTION: rows are indexed by the numeric GateKind value.
constexpr std::array<GateInfo, kGateKindCount> kGateTable = {{
    {"h", 1, 0, true},      {"x", 1, 0, true},      {"y", 1, 0, true},         {"z", 1, 0, true},
    {"s", 1, 0, true},      {"sdg", 1, 0, true},    {"t", 1, 0, false},        {"tdg", 1, 0, false},
    {"rx", 1, 1, false},    {"ry", 1, 1, false},    {"rz", 1, 1, false},       {"u", 1, 3, false},
    {"ch", 2, 0, false},    {"cx", 2, 0, true},     {"cy", 2, 0, true},        {"cz", 2, 0, true},
    {"crx", 2, 1, false},   {"cry", 2, 1, false},   {"crz", 2, 1, false},      {"cu", 2, 3, false},
    {"cp", 2, 1, false},    {"swap", 2, 0, true},   {"ccx", 3, 0, false},      {"cswap", 3, 0, false},
    {"measure", 1, 0, true}, {"barrier", 0, 0, true}, {"composite", 0, 0, false}, {"probe", 0, 0, true},
    {"reset", 1, 0, true},   {"if_test", 0, 0, false},
    {"sx", 1, 0, true},     {"sxdg", 1, 0, true},   {"p", 1, 1, false},        {"rxx", 2, 1, false},
    {"ryy", 2, 1, false},   {"rzz", 2, 1, false},   {"rzx", 2, 1, false},      {"iswap", 2, 0, true},
    {"ecr", 2, 0, true},    {"ccz", 3, 0, false},   {"mcx", 0, 0, false},      {"unitary", 0, 0, false},
}};

// CAUTION: rows are indexed by the numeric GateKind value less kFirstChannelKind. Kraus operators
// vary in number, so kraus has no fixed parameter count. Pauli channels count as Clifford: the
// stabilizer path samples them on Pauli frames.
constexpr std::array<GateInfo, kChannelKindEnd - kFirstChannelKind> kChannelTable = {{
    {"x_error", 1, 1, true},         {"y_error", 1, 1, true},         {"z_error", 1, 1, true},
    {"pauli_channel_1", 1, 3, true}, {"pauli_channel_2", 2, 15, true}, {"depolarize1", 1, 1, true},
    {"depolarize2", 2, 1, true},     {"amplitude_damp", 1, 1, false}, {"phase_damp", 1, 1, false},
    {"kraus", 0, 0, false},
}};

// A static row, so gate_info can return a reference for any number; its zero counts and false flag
// say nothing about a real kind.
constexpr GateInfo kUnknownGate = {"?", 0, 0, false};

}  // namespace

const GateInfo& gate_info(GateKind kind) {
    auto index = static_cast<std::uint32_t>(kind);
    if (index < kGateKindCount) return kGateTable[index];
    // Channel rows start at 0, so the first channel's number is subtracted: kraus is 51 and lands
    // on row 9, the last one.
    if (index >= kFirstChannelKind && index < kChannelKindEnd) return kChannelTable[index - kFirstChannelKind];
    return kUnknownGate;
}

// Takes the raw number, so a value can be checked before it is cast to GateKind. The two ranges
// meet at 42, which makes 52 the first number refused.
bool is_known_kind(std::uint32_t value) {
    return value < kGateKindCount || (value >= kFirstChannelKind && value < kChannelKindEnd);
}

std::uint64_t map_clbit(const std::vector<std::uint64_t>& clbit_map, std::uint64_t bit) {
    // An empty map means identity, and the bit is then returned without a range check.
    if (clbit_map.empty()) return bit;
    if (bit >= clbit_map.size())
        throw std::out_of_range("zel: a block writes or reads classical bit " + std::to_string(bit) +
                                " but its classical-bit map has " + std::to_string(clbit_map.size()) + " entries");
    // With the map {4, 7}, bit 1 becomes 7, while bit 2 has already thrown above.
    return clbit_map[bit];
}

}  // namespace zel
