/*
 * Builds the adjoint of a gate as a list of ordinary gate records. The gate's row supplies an
 * inverse rule, and inverse_records edits a copy of the gate to suit, always reading from the
 * untouched original.
 */
#include "circuit/ops/inverse.h"

#include <complex>
#include <cstddef>

#include "circuit/ops/gate_row.h"

namespace zel {
namespace {

// Angle `to` of `copy` becomes minus angle `from` of `gate`, symbolic angles included.
void negate_angle(Gate& copy, std::size_t to, const Gate& gate, std::size_t from) {
    // params and a non-empty exprs run in parallel. A non-symbolic expression is copied too, so
    // that a slot does not keep the symbol of the angle it replaces.
    copy.params[to] = -gate.params[from];
    if (!gate.exprs.empty())
        copy.exprs[to] = gate.exprs[from].symbolic() ? AngleExpr::negate(gate.exprs[from]) : gate.exprs[from];
}

}  // namespace

std::vector<Gate> inverse_records(const Gate& gate) {
    const GateRow& row = gate_row(gate.kind);
    Gate copy = gate;
    switch (row.inverse) {
        case InverseRule::self: return {gate};
        case InverseRule::partner: copy.kind = row.inverse_kind; return {copy};
        case InverseRule::negate_angles:
            for (std::size_t k = 0; k < gate.params.size(); ++k) negate_angle(copy, k, gate, k);
            return {copy};
        case InverseRule::negate_and_swap_phases:
            // The two phases trade places: u(0.1, 0.2, 0.3) becomes u(-0.1, -0.3, -0.2).
            negate_angle(copy, 0, gate, 0);
            negate_angle(copy, 1, gate, 2);
            negate_angle(copy, 2, gate, 1);
            return {copy};
        case InverseRule::then_z_on_each: {
            // The factors commute, so their order is free.
            std::vector<Gate> records{gate};
            // Two iswaps equal Z on both qubits, so iswap followed by those Zs is its inverse:
            // |01⟩ goes to i|10⟩, then -i|10⟩.
            for (std::uint64_t q : gate.qubits) {
                Gate z;
                z.kind = GateKind::z;
                z.qubits = {q};
                records.push_back(std::move(z));
            }
            return records;
        }
        case InverseRule::conjugate_transpose: {
            const std::size_t dim = std::size_t{1} << gate.qubits.size();
            // Reads gate.matrix because transposing within copy would overwrite entries still to
            // be read.
            for (std::size_t r = 0; r < dim; ++r)
                for (std::size_t c = 0; c < dim; ++c) copy.matrix[r * dim + c] = std::conj(gate.matrix[c * dim + r]);
            return {copy};
        }
        case InverseRule::matrix_adjoint: {
            const std::vector<Amplitude> m = kind_matrix(gate.kind, gate.params);
            const std::size_t dim = std::size_t{1} << gate.qubits.size();
            // The adjoint has no kind of its own here, so it becomes an explicit matrix.
            copy.kind = GateKind::unitary;
            copy.params.clear();
            copy.exprs.clear();
            copy.matrix.resize(m.size());
            for (std::size_t r = 0; r < dim; ++r)
                for (std::size_t c = 0; c < dim; ++c) copy.matrix[r * dim + c] = std::conj(m[c * dim + r]);
            return {copy};
        }
        // Empty does not mean identity: barrier and probe return themselves.
        case InverseRule::block:
        case InverseRule::none: return {};
    }
    return {};
}

}  // namespace zel
