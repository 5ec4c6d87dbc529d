#include "circuit/gate.h"

#include <array>

namespace zel {
namespace {

// CAUTION: rows are indexed by the numeric GateKind value.
constexpr std::array<GateInfo, kGateKindCount> kGateTable = {{
    {"h", 1, 0, true},      {"x", 1, 0, true},      {"y", 1, 0, true},         {"z", 1, 0, true},
    {"s", 1, 0, true},      {"sdg", 1, 0, true},    {"t", 1, 0, true},         {"tdg", 1, 0, true},
    {"rx", 1, 1, true},     {"ry", 1, 1, true},     {"rz", 1, 1, true},        {"u", 1, 3, true},
    {"ch", 2, 0, true},     {"cx", 2, 0, true},     {"cy", 2, 0, true},        {"cz", 2, 0, true},
    {"crx", 2, 1, true},    {"cry", 2, 1, true},    {"crz", 2, 1, true},       {"cu", 2, 3, true},
    {"cp", 2, 1, true},     {"swap", 2, 0, true},   {"ccx", 3, 0, true},       {"cswap", 3, 0, true},
    {"measure", 1, 0, false}, {"barrier", 0, 0, false}, {"composite", 0, 0, false}, {"probe", 0, 0, false},
}};

constexpr GateInfo kUnknownGate = {"?", 0, 0, false};

}  // namespace

const GateInfo& gate_info(GateKind kind) {
    auto index = static_cast<std::uint32_t>(kind);
    return index < kGateKindCount ? kGateTable[index] : kUnknownGate;
}

}  // namespace zel
