#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/gate.h"
#include "circuit/node_list.h"
#include "circuit/qubit_frontier.h"

namespace zel {

/// A quantum circuit: a fixed qubit count, a growing classical-bit count and gate records in order.
/// A failed builder leaves the circuit unchanged. Memory grows with the nodes, not with n_qubits.
struct Circuit {
    std::uint64_t n_qubits = 0;
    std::uint64_t n_clbits = 0;
    std::string name;
    NodeList nodes;
    /// Made with dynamic=True: measurements collapse even without a reset or a condition.
    bool dynamic = false;

    /// Throws std::invalid_argument when `name` is not valid UTF-8.
    explicit Circuit(std::uint64_t n_qubits = 0, std::string name = {}, bool dynamic = false);

    void h(std::uint64_t qubit);
    void x(std::uint64_t qubit);
    void y(std::uint64_t qubit);
    void z(std::uint64_t qubit);
    void s(std::uint64_t qubit);
    void sdg(std::uint64_t qubit);
    void t(std::uint64_t qubit);
    void tdg(std::uint64_t qubit);
    void rx(std::uint64_t qubit, double theta);
    void ry(std::uint64_t qubit, double theta);
    void rz(std::uint64_t qubit, double theta);
    void u(std::uint64_t qubit, double theta, double phi, double lam);
    void ch(std::uint64_t control, std::uint64_t target);
    void cx(std::uint64_t control, std::uint64_t target);
    void cy(std::uint64_t control, std::uint64_t target);
    void cz(std::uint64_t a, std::uint64_t b);
    void crx(std::uint64_t control, std::uint64_t target, double theta);
    void cry(std::uint64_t control, std::uint64_t target, double theta);
    void crz(std::uint64_t control, std::uint64_t target, double theta);
    void cu(std::uint64_t control, std::uint64_t target, double theta, double phi, double lam);
    void cp(std::uint64_t a, std::uint64_t b, double lam);
    void swap(std::uint64_t a, std::uint64_t b);
    void ccx(std::uint64_t control1, std::uint64_t control2, std::uint64_t target);
    void cswap(std::uint64_t control, std::uint64_t a, std::uint64_t b);

    /// Records a measurement of `qubit` into `clbit` and raises n_clbits to cover it. With `flip`, the
    /// recorded bit is the wrong one with that probability (a readout error).
    void measure(std::uint64_t qubit, std::uint64_t clbit, std::optional<double> flip = std::nullopt);
    /// measure(i, i) for every qubit in increasing order.
    void measure_all();
    /// A barrier across all qubits.
    void barrier(const std::string& label);
    /// A barrier across the given qubits, in the given order.
    void barrier(std::vector<std::uint64_t> qubits, const std::string& label);
    /// A probe point across all qubits; an empty label becomes "ψ" + the count of earlier probes.
    void probe(const std::string& label);

    /// Measures `qubit` without a record and leaves it in |0⟩; makes the circuit dynamic.
    void reset(std::uint64_t qubit);

    /// Noise channels. Probabilities outside [0, 1], NaN or sums above 1 throw std::invalid_argument.
    void x_error(std::uint64_t qubit, double p);
    void y_error(std::uint64_t qubit, double p);
    void z_error(std::uint64_t qubit, double p);
    void pauli_channel_1(std::uint64_t qubit, double px, double py, double pz);
    /// Probabilities of IX, IY, IZ, XI, …, ZZ, the first letter on `a`.
    void pauli_channel_2(std::uint64_t a, std::uint64_t b, std::vector<double> probabilities);
    /// p spread evenly over X, Y and Z.
    void depolarize1(std::uint64_t qubit, double p);
    /// p spread evenly over the 15 non-identity two-qubit Paulis.
    void depolarize2(std::uint64_t a, std::uint64_t b, double p);
    void amplitude_damp(std::uint64_t qubit, double gamma);
    void phase_damp(std::uint64_t qubit, double lam);
    /// A general channel on 1 or 2 qubits: row-major square matrices whose index bit k is qubits[k];
    /// they must be trace preserving within 1e-10.
    void kraus(std::vector<std::uint64_t> qubits, const std::vector<std::vector<std::complex<double>>>& matrices);

    /// Adds `sub` as one composite block acting on `qubits` (entry k plays the sub-circuit's qubit k).
    void append(const Circuit& sub, std::vector<std::uint64_t> qubits, const std::string& name);
    /// As append, the block's classical bit k being the outer bit clbit_map[k]; raises n_clbits to
    /// cover them. clbit_map must have sub.n_clbits distinct entries.
    void append(const Circuit& sub, std::vector<std::uint64_t> qubits, std::vector<std::uint64_t> clbit_map,
                const std::string& name);
    /// A block that runs `sub` on `qubits` only when the classical bits `clbits` hold `value` (bit 0 of
    /// value is clbits[0]); the block's own classical bits are the outer ones. Raises n_clbits to
    /// cover `clbits` and the block's bits, and makes the circuit dynamic.
    void if_test(std::vector<std::uint64_t> clbits, std::uint64_t value, const Circuit& sub,
                 std::vector<std::uint64_t> qubits, const std::string& label);
    /// A copy in which every composite block is replaced, one level deep, by its records.
    Circuit decompose() const;

    /// True when made with dynamic=True or holding a reset or an if_test at any depth. O(1).
    bool is_dynamic() const { return dynamic || holds_dynamic_; }
    /// One more than the highest classical bit that any record, at any depth and after the blocks'
    /// maps, writes or reads (0 when none does). A dynamic circuit's n_clbits is at least this. O(1).
    std::uint64_t clbit_cover() const { return clbit_cover_; }

    /// Throws std::out_of_range unless index < n_qubits.
    void check_qubit(std::uint64_t index) const;
    /// Validates the operands (range first, then duplicates) and appends the record.
    void add_gate(Gate gate);
    /// Validates a composite or if_test record whose `sub` is set (operand and classical-bit counts,
    /// repeated bits, the value's width), appends it and raises n_clbits to cover its bits.
    void add_block(Gate gate);
    /// Appends the record without validation and links it into the DAG.
    void append_node(Gate gate);

    /// The later nodes that list node `index` in their preds, in insertion order. Scans forward
    /// from the node until every one of its qubits has been used again.
    std::vector<std::uint64_t> succs(std::uint64_t index) const;
    /// The ascending indices of the nodes whose operands contain `qubit`. Scans every node.
    std::vector<std::uint64_t> wire(std::uint64_t qubit) const;
    /// An immutable copy that shares this circuit's nodes: O(1), and later changes to this circuit
    /// never reach it.
    std::shared_ptr<const Circuit> snapshot() const;

  private:
    void check_clbits(const std::vector<std::uint64_t>& clbits) const;

    /// Rebuilds the frontier and the probe count after a snapshot, which carries neither.
    void restore_derived();

    /// Updates holds_dynamic_ and clbit_cover_ for a record about to join the circuit.
    void note_classical(const Gate& gate);

    QubitFrontier frontier_;
    std::uint64_t n_probes_ = 0;
    bool derived_stale_ = false;
    // Carried by snapshots (unlike the frontier), so that nesting blocks stays O(1) per append.
    bool holds_dynamic_ = false;
    std::uint64_t clbit_cover_ = 0;
};

}  // namespace zel
