#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "circuit/gate.h"

// One row per noise channel kind, beside the gate rows: what the engines, the drawing and the messages
// need to know about a channel.
namespace zel {

/// A square matrix on the channel's qubits, row-major; index bit k is the record's qubit k.
using KrausMatrix = std::vector<std::complex<double>>;

struct ChannelRow {
    GateKind kind;
    /// The record's name, in messages ("depolarize1 on qubit 0").
    std::string_view name;
    /// 0 for kraus, on 1 or 2 qubits.
    std::uint32_t n_qubits;
    /// 0 for kraus, whose parameters are the entries of its operators.
    std::uint32_t n_params;
    /// Pauli channels: the probabilities of the outcomes from the parameters, before the identity's
    /// entry 0 is filled in (see pauli_probabilities); null for the other channels.
    std::vector<double> (*pauli)(std::span<const double> params);
    /// The other channels: the Kraus operators of a record; null for the Pauli channels.
    std::vector<KrausMatrix> (*kraus)(const Gate& gate);
    /// The drawing's label, the parameters after it in parentheses where `draws_params`.
    std::string_view label;
    bool draws_params;
    /// The parameter, in the messages that refuse a value.
    std::string_view param_name;
};

/// The row of a channel kind, or nullptr for every other kind.
const ChannelRow* channel_row(GateKind kind);
/// Every channel row, in GateKind order.
std::span<const ChannelRow> channel_rows();

}  // namespace zel
