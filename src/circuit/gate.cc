#include "circuit/gate.h"

#include <array>
#include <stdexcept>
#include <string>

#include "circuit/ops/gate_row.h"

namespace zel {
namespace {

// The facts of GateInfo, read off the operation table once.
std::array<GateInfo, kKindEnd> gate_infos() {
    std::array<GateInfo, kKindEnd> infos{};
    for (const GateRow& row : gate_rows())
        infos[static_cast<std::uint32_t>(row.kind)] = {row.name, row.n_qubits, row.n_params, row.has(kClifford)};
    return infos;
}

constexpr GateInfo kUnknownGate = {"?", 0, 0, false};

}  // namespace

const GateInfo& gate_info(GateKind kind) {
    static const std::array<GateInfo, kKindEnd> infos = gate_infos();
    const auto index = static_cast<std::uint32_t>(kind);
    return is_known_kind(index) ? infos[index] : kUnknownGate;
}

bool is_known_kind(std::uint32_t value) {
    return value < kKindEnd;
}

std::uint64_t map_clbit(const std::vector<std::uint64_t>& clbit_map, std::uint64_t bit) {
    if (clbit_map.empty()) return bit;
    if (bit >= clbit_map.size())
        throw std::out_of_range("zel: a block writes or reads classical bit " + std::to_string(bit) +
                                " but its classical-bit map has " + std::to_string(clbit_map.size()) + " entries");
    return clbit_map[bit];
}

}  // namespace zel
