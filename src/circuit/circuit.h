#pragma once

#include <complex>
#include <cstdint>
#include <optional>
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

/// A named register of an OpenQASM program: `size` bits laid end to end after the earlier ones.
struct RegisterInfo {
    std::string name;
    std::uint64_t size = 0;
};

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
    void sx(std::uint64_t qubit);
    void sxdg(std::uint64_t qubit);
    void p(std::uint64_t qubit, Angle lam);
    void rxx(std::uint64_t a, std::uint64_t b, Angle theta);
    void ryy(std::uint64_t a, std::uint64_t b, Angle theta);
    void rzz(std::uint64_t a, std::uint64_t b, Angle theta);
    /// exp(-i theta/2 Z_a X_b).
    void rzx(std::uint64_t a, std::uint64_t b, Angle theta);
    void iswap(std::uint64_t a, std::uint64_t b);
    void ecr(std::uint64_t a, std::uint64_t b);
    void ccz(std::uint64_t a, std::uint64_t b, std::uint64_t c);
    void csx(std::uint64_t control, std::uint64_t target);
    /// X on target when every control is set; at least one control. Stored as controls, then target.
    void mcx(const std::vector<std::uint64_t>& controls, std::uint64_t target);
    /// A 2^k x 2^k row-major matrix on k = 1..4 qubits, local bit j being qubits[j]; throws
    /// std::invalid_argument unless it is unitary within 1e-10.
    void unitary(std::vector<std::complex<double>> matrix, std::vector<std::uint64_t> qubits);

    /// Records a measurement of `qubit` into `clbit` and raises n_clbits to cover it. With `flip`, the
    /// recorded bit is the wrong one with that probability (a readout error).
    /// With `readout` = (p(1|0), p(0|1)) instead, the error depends on the qubit's value (equal values are
    /// the same as that flip); giving both throws std::invalid_argument.
    void measure(std::uint64_t qubit, std::uint64_t clbit, std::optional<double> flip = std::nullopt,
                 std::optional<std::pair<double, double>> readout = std::nullopt);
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
    /// Relaxation for `time` towards the thermal state with |1> population `excited_population`:
    /// populations decay with t1, coherences with t2 (0 < t2 <= 2 t1; infinite times are allowed).
    void thermal_relaxation(std::uint64_t qubit, double t1, double t2, double time, double excited_population = 0.0);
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
    /// Parameters named by the records, blocks included, in order of first appearance unless
    /// order_parameters set another order.
    const std::vector<std::string>& parameters() const;
    /// Puts parameters() (and so the positional values of bind) in the order of `names`, which must
    /// hold each of them once; throws std::invalid_argument otherwise. Names met later follow them.
    void order_parameters(const std::vector<std::string>& names);
    /// Throws std::invalid_argument ("<context>: parameter '…' is unbound; …") naming the first
    /// parameter, unless the circuit has none.
    void require_bound(std::string_view context) const;
    /// Throws std::invalid_argument ("<context>: an angle of rx is NaN, …") when a record, blocks
    /// included, has a NaN or infinite angle: the state it gives has no probabilities to sample.
    /// Walks each distinct snapshot once.
    void require_finite_angles(std::string_view context) const;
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
    /// A circuit over `nodes`, which a reader has checked against the counts; the qubit bookkeeping
    /// is rebuilt at the next append.
    static Circuit with_nodes(std::uint64_t n_qubits, std::uint64_t n_clbits, std::string name, NodeList nodes,
                              bool dynamic = false);
    /// An immutable copy that shares this circuit's nodes: O(1), and later changes to this circuit
    /// never reach it.
    std::shared_ptr<const Circuit> snapshot() const;

    /// Register names of the OpenQASM program the circuit was read from, in declaration order; metadata
    /// only (never compared). Empty means one register `q` and one `c`, as for a circuit built in code.
    std::vector<RegisterInfo> qregs;
    std::vector<RegisterInfo> cregs;

  private:
    void check_clbits(const std::vector<std::uint64_t>& clbits) const;

    /// Rebuilds the frontier and the probe count after a snapshot, which carries neither.
    void restore_derived();

    /// Updates holds_dynamic_ and clbit_cover_ for a record about to join the circuit.
    void note_classical(const Gate& gate);

    /// Adds the names of a new record (its expressions, or its block's parameters) to the table.
    void register_parameters(const Gate& gate);

    std::shared_ptr<const ParameterTable> parameters_;
    QubitFrontier frontier_;
    std::uint64_t n_probes_ = 0;
    bool derived_stale_ = false;
    // Carried by snapshots (unlike the frontier), so that nesting blocks stays O(1) per append.
    bool holds_dynamic_ = false;
    std::uint64_t clbit_cover_ = 0;
};

/// Throws std::invalid_argument unless `matrix` has 4^k finite entries for k = 1..4 qubits and
/// U^dagger U equals the identity within 1e-10 in every entry.
void check_unitary_matrix(const std::vector<std::complex<double>>& matrix, std::uint64_t n_qubits);

}  // namespace zel
