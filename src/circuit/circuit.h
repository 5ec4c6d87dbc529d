#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

    /// Throws std::invalid_argument when `name` is not valid UTF-8.
    explicit Circuit(std::uint64_t n_qubits = 0, std::string name = {});

    void h(std::uint64_t qubit);
    void x(std::uint64_t qubit);
    void y(std::uint64_t qubit);
    void z(std::uint64_t qubit);
    void s(std::uint64_t qubit);
    void sdg(std::uint64_t qubit);
    void t(std::uint64_t qubit);
    void tdg(std::uint64_t qubit);
    void rx(std::uint64_t qubit, Angle theta);
    void ry(std::uint64_t qubit, Angle theta);
    void rz(std::uint64_t qubit, Angle theta);
    void u(std::uint64_t qubit, Angle theta, Angle phi, Angle lam);
    void ch(std::uint64_t control, std::uint64_t target);
    void cx(std::uint64_t control, std::uint64_t target);
    void cy(std::uint64_t control, std::uint64_t target);
    void cz(std::uint64_t a, std::uint64_t b);
    void crx(std::uint64_t control, std::uint64_t target, Angle theta);
    void cry(std::uint64_t control, std::uint64_t target, Angle theta);
    void crz(std::uint64_t control, std::uint64_t target, Angle theta);
    void cu(std::uint64_t control, std::uint64_t target, Angle theta, Angle phi, Angle lam);
    void cp(std::uint64_t a, std::uint64_t b, Angle lam);
    void swap(std::uint64_t a, std::uint64_t b);
    void ccx(std::uint64_t control1, std::uint64_t control2, std::uint64_t target);
    void cswap(std::uint64_t control, std::uint64_t a, std::uint64_t b);

    /// Records a measurement of `qubit` into `clbit` and raises n_clbits to cover it.
    void measure(std::uint64_t qubit, std::uint64_t clbit);
    /// measure(i, i) for every qubit in increasing order.
    void measure_all();
    /// A barrier across all qubits.
    void barrier(const std::string& label);
    /// A barrier across the given qubits, in the given order.
    void barrier(std::vector<std::uint64_t> qubits, const std::string& label);
    /// A probe point across all qubits; an empty label becomes "ψ" + the count of earlier probes.
    void probe(const std::string& label);

    /// Adds `sub` as one composite block acting on `qubits` (entry k plays the sub-circuit's qubit k).
    void append(const Circuit& sub, std::vector<std::uint64_t> qubits, const std::string& name);
    /// A copy in which every composite block is replaced, one level deep, by its records.
    Circuit decompose() const;

    /// Parameters named by the records, blocks included, in order of first appearance.
    const std::vector<std::string>& parameters() const;
    /// Throws std::invalid_argument ("<context>: parameter '…' is unbound; …") naming the first
    /// parameter, unless the circuit has none.
    void require_bound(std::string_view context) const;
    /// A copy with every parameter replaced by values[k] (aligned with parameters()): a plain circuit
    /// whose angles are the doubles the same arithmetic on floats gives. Throws std::invalid_argument
    /// unless values has one entry per parameter.
    Circuit bind(std::span<const double> values) const;
    /// A copy with the named parameters replaced; the others stay. Throws std::invalid_argument for a
    /// name the circuit does not have.
    Circuit bind(const std::unordered_map<std::string, double>& values) const;

    /// Throws std::out_of_range unless index < n_qubits.
    void check_qubit(std::uint64_t index) const;
    /// Validates the operands (range first, then duplicates) and appends the record.
    void add_gate(Gate gate);
    /// Appends the record without validation and links it into the DAG.
    void append_node(Gate gate);

    /// The later nodes that list node `index` in their preds, in insertion order. Scans forward
    /// from the node until every one of its qubits has been used again.
    std::vector<std::uint64_t> succs(std::uint64_t index) const;
    /// The ascending indices of the nodes whose operands contain `qubit`. Scans every node.
    std::vector<std::uint64_t> wire(std::uint64_t qubit) const;
    /// A circuit over `nodes`, which a reader has checked against the counts; the derived bookkeeping
    /// is rebuilt at the next append.
    static Circuit with_nodes(std::uint64_t n_qubits, std::uint64_t n_clbits, std::string name, NodeList nodes);
    /// An immutable copy that shares this circuit's nodes: O(1), and later changes to this circuit
    /// never reach it.
    std::shared_ptr<const Circuit> snapshot() const;

  private:
    /// Rebuilds the frontier and the probe count after a snapshot, which carries neither.
    void restore_derived();

    /// Adds the names of a new record (its expressions, or its block's parameters) to the table.
    void register_parameters(const Gate& gate);

    std::shared_ptr<const ParameterTable> parameters_;
    QubitFrontier frontier_;
    std::uint64_t n_probes_ = 0;
    bool derived_stale_ = false;
};

}  // namespace zel
