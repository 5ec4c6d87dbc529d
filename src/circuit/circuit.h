#pragma once

#include <cstdint>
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

    QubitFrontier frontier_;
    std::uint64_t n_probes_ = 0;
    bool derived_stale_ = false;
};

}  // namespace zel
