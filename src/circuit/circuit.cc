/*
 * Builds a quantum circuit as a list of gate records and keeps the facts derived from that list in
 * step with it. A builder fills in a Gate, checks what is special to its kind and hands it to
 * add_gate or add_block, which check the operands before append_node links the record to the last
 * node on each of its qubits. Nested circuits are stored as snapshots that share nodes instead of
 * copying them. Snapshots and circuits made by with_nodes start without a frontier or probe count,
 * so code that needs either must first call restore_derived when derived_stale_ is set.
 */
#include "circuit/circuit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "circuit/channel.h"
#include "circuit/utf8.h"

namespace zel {
namespace {

// Below this many operands the pairwise scans are cheaper than sorting or hashing.
constexpr std::size_t kSmallOperandCount = 16;

// Numeric and symbolic angles share the same slots. With angles (expression, 0.5, 1.0), params
// becomes {NaN, 0.5, 1.0} and exprs gets three entries of which only slot 0 is filled. When no
// angle has an expression, exprs stays empty.
Gate make_gate(GateKind kind, std::vector<std::uint64_t> qubits, std::initializer_list<Angle> angles = {}) {
    Gate gate;
    gate.kind = kind;
    gate.qubits = std::move(qubits);
    gate.params.reserve(angles.size());
    std::size_t slot = 0;
    for (const Angle& angle : angles) {
        if (angle.expr) {
            // Sizing to the full angle count keeps exprs index-aligned with params. A second
            // symbolic angle resizes to the same length, which leaves the earlier slots as they
            // are.
            gate.exprs.resize(angles.size());
            gate.exprs[slot] = *angle.expr;
            // The placeholder holds the slot, so that the angles after it keep their positions in
            // params.
            gate.params.push_back(std::numeric_limits<double>::quiet_NaN());
        } else {
            gate.params.push_back(angle.value);
        }
        ++slot;
    }
    return gate;
}

std::vector<std::uint64_t> all_qubits(std::uint64_t n) {
    // Checked before the vector is built, so that the error names the qubit count instead of being
    // the library's own message.
    if (n > std::vector<std::uint64_t>().max_size())
        throw std::length_error("zel: a record across all " + std::to_string(n) +
                                " qubits is too large to be represented");
    std::vector<std::uint64_t> qubits(n);
    std::iota(qubits.begin(), qubits.end(), std::uint64_t{0});
    return qubits;
}

// `what` names the offending string in the message, for example "a barrier label".
void check_label(const std::string& label, const char* what) {
    if (!is_valid_utf8(label)) throw std::invalid_argument(std::string("zel: ") + what + " must be valid UTF-8");
}

// The position of the first operand that has a later duplicate, or -1. This is the operand that a
// pairwise scan (i ascending, then j > i ascending) reports first.
std::ptrdiff_t first_repeated_position(const std::vector<std::uint64_t>& qubits) {
    const std::size_t k = qubits.size();
    if (k <= kSmallOperandCount) {
        // Written as i + 1 < k because k - 1 would wrap around for an empty list.
        for (std::size_t i = 0; i + 1 < k; ++i)
            for (std::size_t j = i + 1; j < k; ++j)
                if (qubits[i] == qubits[j]) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> order(k);
    for (std::size_t i = 0; i < k; ++i) order[i] = {qubits[i], i};
    // Pairs sort by qubit and then by position, so equal qubits become neighbours with the
    // earliest position first. Operands 7, 3, 3, 7 would give (3,1), (3,2), (7,0), (7,3).
    std::sort(order.begin(), order.end());
    std::ptrdiff_t best = -1;
    for (std::size_t i = 0; i + 1 < k; ++i) {
        // order[i] is the earliest position of its value when it starts a run of equal values.
        bool starts_run = i == 0 || order[i - 1].first != order[i].first;
        if (starts_run && order[i + 1].first == order[i].first) {
            auto pos = static_cast<std::ptrdiff_t>(order[i].second);
            // Runs are visited in order of qubit value, not of position, so the smallest position
            // has to be kept. For 7, 3, 3, 7 the run of 3 gives position 1, then the run of 7
            // gives 0, and 0 is returned.
            if (best < 0 || pos < best) best = pos;
        }
    }
    return best;
}

}  // namespace

Circuit::Circuit(std::uint64_t n_qubits, std::string name, bool dynamic)
    : n_qubits(n_qubits), name(std::move(name)), dynamic(dynamic) {
    // The constructor parameter of the same name has already been moved from, so the check must
    // read the member.
    check_label(this->name, "a circuit name");
}

void Circuit::check_qubit(std::uint64_t index) const {
    if (index >= n_qubits)
        throw std::out_of_range("zel: qubit index " + std::to_string(index) + " is out of range for a " +
                                std::to_string(n_qubits) + "-qubit circuit");
}

// Both checks finish before append_node touches anything, so a rejected gate leaves no trace in
// the nodes or the frontier.
void Circuit::add_gate(Gate gate) {
    for (std::uint64_t q : gate.qubits) check_qubit(q);
    std::ptrdiff_t repeated = first_repeated_position(gate.qubits);
    if (repeated >= 0)
        throw std::invalid_argument("zel: a gate cannot act on qubit " +
                                    std::to_string(gate.qubits[static_cast<std::size_t>(repeated)]) +
                                    " more than once");
    append_node(std::move(gate));
}

// The frontier maps a qubit to the index of its last node plus one, with 0 for a qubit not used
// yet. After h(0), qubit 0 maps to 1. A following cx(0, 1) reads 1 and 0, so its only predecessor
// is node 0, and then both qubits map to 2. The operands must already be in range and distinct.
void Circuit::append_node(Gate gate) {
    // Must come before the frontier is read: a stale frontier does not know the existing nodes,
    // and the new record would lose its predecessors.
    if (derived_stale_) restore_derived();
    const std::uint64_t index = nodes.size();
    const std::vector<std::uint64_t>& qubits = gate.qubits;
    const std::size_t k = qubits.size();
    // Reserve first so that no allocation can fail halfway through linking the relations.
    nodes.reserve_one_more();
    // Gates with up to 4 operands keep their old frontier entries on the stack; only wider ones
    // need the heap vector.
    std::uint64_t small[4];
    std::vector<std::uint64_t> large(k > 4 ? k : 0);
    std::uint64_t* previous = k > 4 ? large.data() : small;  // frontier entries before this node
    std::vector<std::uint64_t> preds;
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t j = 0; j < k; ++j) {
        // All old entries are read before the first is overwritten, because they give the
        // predecessors and are also what the rollback restores.
        previous[j] = frontier_.get(qubits[j]);
        if (previous[j] == 0) continue;
        const std::uint64_t p = previous[j] - 1;
        // Several operands can share one last node, as in two cx gates in a row on the same pair,
        // and that node must be listed once. Few operands are searched linearly in preds, many
        // through the set; either way preds keeps the order in which the operands first lead to
        // each node.
        bool known = k > kSmallOperandCount ? !seen.insert(p).second
                                            : std::find(preds.begin(), preds.end(), p) != preds.end();
        if (!known) preds.push_back(p);
    }
    std::size_t done = 0;
    try {
        // `done` counts the entries already written. It is not advanced when set throws, so the
        // handler undoes just the writes that succeeded.
        for (; done < k; ++done) frontier_.set(qubits[done], index + 1);
    } catch (...) {
        // Restoring an entry that existed, or erasing a new one, allocates nothing.
        while (done-- > 0) {
            if (previous[done] != 0) frontier_.set(qubits[done], previous[done]);
            else frontier_.erase(qubits[done]);
        }
        throw;
    }
    if (gate.kind == GateKind::probe) ++n_probes_;
    // This call and the next read the gate, so they have to run before it is moved into the node.
    note_classical(gate);
    register_parameters(gate);
    nodes.push_back(Node{std::move(gate), std::move(preds)});
}

// Works by raising only: the cover never shrinks and the dynamic flag is never cleared here. It
// can therefore run once per record, in order, both for a new record and when restore_derived
// replays the whole list.
void Circuit::note_classical(const Gate& gate) {
    const auto cover_block = [&](const Gate& block) {
        if (!block.sub) return;
        if (block.sub->is_dynamic()) holds_dynamic_ = true;
        // Without a map the block's bit numbers are the outer ones, so its own cover applies
        // directly. With a map, every mapped bit counts, including one that the block never
        // writes.
        if (block.clbit_map.empty()) {
            clbit_cover_ = std::max(clbit_cover_, block.sub->clbit_cover());
        } else {
            for (std::uint64_t bit : block.clbit_map) clbit_cover_ = std::max(clbit_cover_, bit + 1);
        }
    };
    switch (gate.kind) {
        case GateKind::measure: clbit_cover_ = std::max(clbit_cover_, gate.clbit + 1); break;
        case GateKind::reset: holds_dynamic_ = true; break;
        case GateKind::composite: cover_block(gate); break;
        case GateKind::if_test:
            holds_dynamic_ = true;
            for (std::uint64_t bit : gate.clbits) clbit_cover_ = std::max(clbit_cover_, bit + 1);
            cover_block(gate);
            break;
        default: break;
    }
    // Measurements inside blocks write the outer register once the circuit collapses them.
    if (is_dynamic()) n_clbits = std::max(n_clbits, clbit_cover_);
}

// Replays the records from the first to the last, so later nodes overwrite earlier ones and each
// qubit ends at its last user. The parameter table is left alone, since snapshot copies it and
// with_nodes fills it.
void Circuit::restore_derived() {
    frontier_.clear();
    n_probes_ = 0;
    holds_dynamic_ = false;
    clbit_cover_ = 0;
    std::uint64_t index = 0;
    for (const Node& node : nodes) {
        // Incremented before use because frontier entries are one-based.
        ++index;
        for (std::uint64_t q : node.gate.qubits) frontier_.set(q, index);
        if (node.gate.kind == GateKind::probe) ++n_probes_;
        note_classical(node.gate);
    }
    // Cleared last: if the replay throws, the flag stays set and the next append starts again from
    // an empty frontier.
    derived_stale_ = false;
}

// Each qubit of the node leads to the next node that uses it, and the results are merged. If node
// 0 is cx(0, 1), node 1 is h(0) and node 2 is cz(1, 0), node 1 closes qubit 0, node 2 closes qubit
// 1 and the result is {1, 2}.
std::vector<std::uint64_t> Circuit::succs(std::uint64_t index) const {
    std::vector<std::uint64_t> open = nodes[index].gate.qubits;  // qubits not yet used again
    // Sorted so that the operands of later nodes can be looked up by binary search, which matters
    // for wide records such as barriers.
    std::sort(open.begin(), open.end());
    std::vector<bool> closed(open.size(), false);
    std::size_t remaining = open.size();
    std::vector<std::uint64_t> result;
    std::uint64_t i = index + 1;
    // The iterator and i advance together, since i is the index that gets reported. The scan ends
    // early once no qubit is left open.
    for (auto it = nodes.at(i); remaining > 0 && it != nodes.end(); ++it, ++i) {
        bool linked = false;
        for (std::uint64_t q : it->gate.qubits) {
            auto pos = std::lower_bound(open.begin(), open.end(), q);
            // A closed qubit is skipped because a nearer node already follows on it; a later user
            // of that qubit depends on that node, not on this one.
            if (pos == open.end() || *pos != q || closed[pos - open.begin()]) continue;
            closed[pos - open.begin()] = true;
            --remaining;
            linked = true;
        }
        // Pushed after all operands are seen, so a node that takes over several qubits appears
        // once.
        if (linked) result.push_back(i);
    }
    return result;
}

std::vector<std::uint64_t> Circuit::wire(std::uint64_t qubit) const {
    check_qubit(qubit);
    std::vector<std::uint64_t> result;
    std::uint64_t index = 0;
    for (const Node& node : nodes) {
        // Operands are distinct within a record added through add_gate, and a node is reported at
        // most once in any case, because the search stops at the first match.
        const auto& q = node.gate.qubits;
        if (std::find(q.begin(), q.end(), qubit) != q.end()) result.push_back(index);
        ++index;
    }
    return result;
}

Circuit Circuit::with_nodes(std::uint64_t n_qubits, std::uint64_t n_clbits, std::string name, NodeList nodes,
                            bool dynamic) {
    Circuit circuit(n_qubits, std::move(name), dynamic);
    // Set before the records are noted, because note_classical may raise it further when the
    // circuit is dynamic.
    circuit.n_clbits = n_clbits;
    circuit.nodes = std::move(nodes);
    // The frontier waits for the next append; the classical facts are needed at once, and cost a
    // look at each top-level record (blocks know theirs).
    for (const Node& node : circuit.nodes) circuit.note_classical(node.gate);
    circuit.derived_stale_ = true;
    // Registered in record order, which gives parameters() its order of first appearance.
    for (const Node& node : circuit.nodes) circuit.register_parameters(node.gate);
    return circuit;
}

// The frontier and the probe count are left behind, and the stale flag makes a copy of the result
// rebuild them before it grows. The dynamic flag and the bit cover do travel along, because
// note_classical asks a block for them when it is nested. Register names are not carried over.
std::shared_ptr<const Circuit> Circuit::snapshot() const {
    auto copy = std::make_shared<Circuit>();
    copy->n_qubits = n_qubits;
    copy->n_clbits = n_clbits;
    copy->name = name;
    copy->nodes = nodes;
    copy->dynamic = dynamic;
    copy->holds_dynamic_ = holds_dynamic_;
    copy->clbit_cover_ = clbit_cover_;
    copy->parameters_ = parameters_;
    copy->derived_stale_ = true;
    return copy;
}

// The fixed gates below differ only in kind, operands and angles; range and repetition errors all
// come from add_gate.
void Circuit::h(std::uint64_t q) { add_gate(make_gate(GateKind::h, {q})); }
void Circuit::x(std::uint64_t q) { add_gate(make_gate(GateKind::x, {q})); }
void Circuit::y(std::uint64_t q) { add_gate(make_gate(GateKind::y, {q})); }
void Circuit::z(std::uint64_t q) { add_gate(make_gate(GateKind::z, {q})); }
void Circuit::s(std::uint64_t q) { add_gate(make_gate(GateKind::s, {q})); }
void Circuit::sdg(std::uint64_t q) { add_gate(make_gate(GateKind::sdg, {q})); }
void Circuit::t(std::uint64_t q) { add_gate(make_gate(GateKind::t, {q})); }
void Circuit::tdg(std::uint64_t q) { add_gate(make_gate(GateKind::tdg, {q})); }
void Circuit::rx(std::uint64_t q, Angle theta) { add_gate(make_gate(GateKind::rx, {q}, {theta})); }
void Circuit::ry(std::uint64_t q, Angle theta) { add_gate(make_gate(GateKind::ry, {q}, {theta})); }
void Circuit::rz(std::uint64_t q, Angle theta) { add_gate(make_gate(GateKind::rz, {q}, {theta})); }
// The angles are stored in the order theta, phi, lam, so params[0] is theta and params[2] is lam.
void Circuit::u(std::uint64_t q, Angle theta, Angle phi, Angle lam) {
    add_gate(make_gate(GateKind::u, {q}, {theta, phi, lam}));
}
// Controlled gates store the control before the target. The order of operands is part of the
// record, so ch(0, 1) and ch(1, 0) are different gates.
void Circuit::ch(std::uint64_t c, std::uint64_t t) { add_gate(make_gate(GateKind::ch, {c, t})); }
void Circuit::cx(std::uint64_t c, std::uint64_t t) { add_gate(make_gate(GateKind::cx, {c, t})); }
void Circuit::cy(std::uint64_t c, std::uint64_t t) { add_gate(make_gate(GateKind::cy, {c, t})); }
void Circuit::cz(std::uint64_t a, std::uint64_t b) { add_gate(make_gate(GateKind::cz, {a, b})); }
void Circuit::crx(std::uint64_t c, std::uint64_t t, Angle theta) {
    add_gate(make_gate(GateKind::crx, {c, t}, {theta}));
}
void Circuit::cry(std::uint64_t c, std::uint64_t t, Angle theta) {
    add_gate(make_gate(GateKind::cry, {c, t}, {theta}));
}
void Circuit::crz(std::uint64_t c, std::uint64_t t, Angle theta) {
    add_gate(make_gate(GateKind::crz, {c, t}, {theta}));
}
void Circuit::cu(std::uint64_t c, std::uint64_t t, Angle theta, Angle phi, Angle lam) {
    add_gate(make_gate(GateKind::cu, {c, t}, {theta, phi, lam}));
}
void Circuit::cp(std::uint64_t a, std::uint64_t b, Angle lam) { add_gate(make_gate(GateKind::cp, {a, b}, {lam})); }
void Circuit::swap(std::uint64_t a, std::uint64_t b) { add_gate(make_gate(GateKind::swap, {a, b})); }
void Circuit::ccx(std::uint64_t c1, std::uint64_t c2, std::uint64_t t) {
    add_gate(make_gate(GateKind::ccx, {c1, c2, t}));
}
void Circuit::cswap(std::uint64_t c, std::uint64_t a, std::uint64_t b) {
    add_gate(make_gate(GateKind::cswap, {c, a, b}));
}

void Circuit::sx(std::uint64_t q) { add_gate(make_gate(GateKind::sx, {q})); }
void Circuit::sxdg(std::uint64_t q) { add_gate(make_gate(GateKind::sxdg, {q})); }
void Circuit::p(std::uint64_t q, Angle lam) { add_gate(make_gate(GateKind::p, {q}, {lam})); }
void Circuit::rxx(std::uint64_t a, std::uint64_t b, Angle theta) { add_gate(make_gate(GateKind::rxx, {a, b}, {theta})); }
void Circuit::ryy(std::uint64_t a, std::uint64_t b, Angle theta) { add_gate(make_gate(GateKind::ryy, {a, b}, {theta})); }
void Circuit::rzz(std::uint64_t a, std::uint64_t b, Angle theta) { add_gate(make_gate(GateKind::rzz, {a, b}, {theta})); }
void Circuit::rzx(std::uint64_t a, std::uint64_t b, Angle theta) { add_gate(make_gate(GateKind::rzx, {a, b}, {theta})); }
void Circuit::iswap(std::uint64_t a, std::uint64_t b) { add_gate(make_gate(GateKind::iswap, {a, b})); }
void Circuit::ecr(std::uint64_t a, std::uint64_t b) { add_gate(make_gate(GateKind::ecr, {a, b})); }
void Circuit::csx(std::uint64_t control, std::uint64_t target) {
    add_gate(make_gate(GateKind::csx, {control, target}));
}
void Circuit::ccz(std::uint64_t a, std::uint64_t b, std::uint64_t c) { add_gate(make_gate(GateKind::ccz, {a, b, c})); }

// A target that is also listed as a control is caught by add_gate as a repeated qubit, since both
// end up in the same operand list.
void Circuit::mcx(const std::vector<std::uint64_t>& controls, std::uint64_t target) {
    if (controls.empty()) throw std::invalid_argument("zel: mcx needs at least one control");
    std::vector<std::uint64_t> qubits = controls;
    qubits.push_back(target);
    add_gate(make_gate(GateKind::mcx, std::move(qubits)));
}

// Operand errors are reported before matrix errors, which is why the checks of add_gate are made
// here as well. The size limit comes first and bounds the work of checking the matrix.
void Circuit::unitary(std::vector<std::complex<double>> matrix, std::vector<std::uint64_t> qubits) {
    if (qubits.empty() || qubits.size() > 4)
        throw std::invalid_argument("zel: unitary acts on 1 to 4 qubits, got " + std::to_string(qubits.size()));
    for (std::uint64_t q : qubits) check_qubit(q);
    if (std::ptrdiff_t repeated = first_repeated_position(qubits); repeated >= 0)
        throw std::invalid_argument("zel: a gate cannot act on qubit " +
                                    std::to_string(qubits[static_cast<std::size_t>(repeated)]) + " more than once");
    // Needs the qubit count and the matrix, so it has to run before either is moved into the gate.
    check_unitary_matrix(matrix, qubits.size());
    Gate gate = make_gate(GateKind::unitary, std::move(qubits));
    gate.matrix = std::move(matrix);
    add_gate(std::move(gate));
}

void check_unitary_matrix(const std::vector<std::complex<double>>& matrix, std::uint64_t n_qubits) {
    if (n_qubits == 0 || n_qubits > 4)
        throw std::invalid_argument("zel: unitary acts on 1 to 4 qubits, got " + std::to_string(n_qubits));
    // The range check above keeps this shift small: 2 qubits give dim 4 and a matrix of 16
    // entries.
    const std::uint64_t dim = std::uint64_t{1} << n_qubits;
    if (matrix.size() != dim * dim)
        throw std::invalid_argument("zel: a unitary on " + std::to_string(n_qubits) + " qubits needs a " +
                                    std::to_string(dim) + "x" + std::to_string(dim) + " matrix");
    // Must come before the comparison below, because std::max(worst, x) returns worst when x is
    // NaN and the bad entry would go unnoticed.
    for (const std::complex<double>& entry : matrix)
        if (!std::isfinite(entry.real()) || !std::isfinite(entry.imag()))
            throw std::invalid_argument("zel: the matrix of a unitary has a non-finite entry");
    double worst = 0.0;
    for (std::uint64_t i = 0; i < dim; ++i)
        for (std::uint64_t j = 0; j < dim; ++j) {
            std::complex<double> sum = 0.0;
            // Entry k * dim + i is row k, column i, so the sum is the inner product of columns i
            // and j. It should be 1 on the diagonal and 0 elsewhere. For {0, 1, 1, 0}, columns 0
            // and 0 give 0*0 + 1*1 = 1, and columns 0 and 1 give 0*1 + 1*0 = 0.
            for (std::uint64_t k = 0; k < dim; ++k) sum += std::conj(matrix[k * dim + i]) * matrix[k * dim + j];
            worst = std::max(worst, std::abs(sum - (i == j ? 1.0 : 0.0)));
        }
    // The limit applies to the largest deviation of a single entry, not to a sum over the matrix.
    if (!(worst <= 1e-10)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", worst);
        throw std::invalid_argument(std::string("zel: the matrix is not unitary (U^dagger U differs from the identity by ") +
                                    text + ")");
    }
}

void Circuit::measure(std::uint64_t qubit, std::uint64_t clbit, std::optional<double> flip,
                      std::optional<std::pair<double, double>> readout) {
    // Repeats a check of add_gate so that a bad qubit is reported ahead of a bad flip, readout or
    // classical bit.
    check_qubit(qubit);
    if (flip) check_flip(*flip);
    if (flip && readout) throw std::invalid_argument("zel: measure: give flip or readout, not both");
    if (readout) check_readout(readout->first, readout->second);
    // n_clbits must exceed every clbit, and clbit + 1 would wrap for the largest index.
    if (clbit == std::numeric_limits<std::uint64_t>::max())
        throw std::out_of_range("zel: classical bit index " + std::to_string(clbit) +
                                " is out of range (the largest allowed is " + std::to_string(clbit - 1) + ")");
    Gate gate = make_gate(GateKind::measure, {qubit});
    gate.clbit = clbit;
    gate.flip = flip;
    if (readout) set_readout(gate, readout->first, readout->second);
    add_gate(std::move(gate));
    // Needed for circuits that are not dynamic, where note_classical leaves n_clbits alone. It
    // follows add_gate so that a failed append does not change the count. Measuring into bit 5 of
    // an empty register gives n_clbits 6.
    n_clbits = std::max(n_clbits, clbit + 1);
}

void Circuit::measure_all() {
    // An impossible count fails here, before the first measurement is recorded, instead of partway
    // through the loop.
    if (n_qubits > std::vector<Node>().max_size())
        throw std::length_error("zel: measuring all " + std::to_string(n_qubits) +
                                " qubits needs more records than can be represented");
    for (std::uint64_t i = 0; i < n_qubits; ++i) measure(i, i);
}

void Circuit::barrier(const std::string& label) { barrier(all_qubits(n_qubits), label); }

// The record links to the last node on each listed qubit like any gate, so nodes after it on those
// qubits have it as their predecessor.
void Circuit::barrier(std::vector<std::uint64_t> qubits, const std::string& label) {
    check_label(label, "a barrier label");
    Gate gate = make_gate(GateKind::barrier, std::move(qubits));
    gate.label = label;
    add_gate(std::move(gate));
}

void Circuit::probe(const std::string& label) {
    check_label(label, "a probe label");
    // n_probes_ is stale after with_nodes or on a copy of a snapshot, and the default label below
    // depends on it.
    if (derived_stale_) restore_derived();
    Gate gate = make_gate(GateKind::probe, all_qubits(n_qubits));
    if (label.empty()) {
        // Labelled probes count too: a probe "a" followed by an unlabelled one gives the second
        // the number 1, not 0.
        gate.label = "\u03c8" + std::to_string(n_probes_);
    } else {
        gate.label = label;
    }
    add_gate(std::move(gate));
}

namespace {

// Channel parameters are plain doubles set directly in params, so a channel holds no expressions.
// The channel is checked before add_gate sees it, so a bad probability is reported ahead of a
// qubit that is out of range.
Gate checked_channel(GateKind kind, std::vector<std::uint64_t> qubits, std::vector<double> params) {
    Gate gate = make_gate(kind, std::move(qubits));
    gate.params = std::move(params);
    check_channel(gate);
    return gate;
}

}  // namespace

void Circuit::x_error(std::uint64_t q, double p) { add_gate(checked_channel(GateKind::x_error, {q}, {p})); }
void Circuit::y_error(std::uint64_t q, double p) { add_gate(checked_channel(GateKind::y_error, {q}, {p})); }
void Circuit::z_error(std::uint64_t q, double p) { add_gate(checked_channel(GateKind::z_error, {q}, {p})); }
void Circuit::pauli_channel_1(std::uint64_t q, double px, double py, double pz) {
    add_gate(checked_channel(GateKind::pauli_channel_1, {q}, {px, py, pz}));
}
void Circuit::pauli_channel_2(std::uint64_t a, std::uint64_t b, std::vector<double> probabilities) {
    // There are 16 two-qubit Paulis, and the identity pair has no entry of its own, which leaves
    // 15.
    if (probabilities.size() != 15)
        throw std::invalid_argument("zel: pauli_channel_2 expects 15 probabilities, got " +
                                    std::to_string(probabilities.size()));
    add_gate(checked_channel(GateKind::pauli_channel_2, {a, b}, std::move(probabilities)));
}
void Circuit::depolarize1(std::uint64_t q, double p) { add_gate(checked_channel(GateKind::depolarize1, {q}, {p})); }
void Circuit::depolarize2(std::uint64_t a, std::uint64_t b, double p) {
    add_gate(checked_channel(GateKind::depolarize2, {a, b}, {p}));
}
void Circuit::amplitude_damp(std::uint64_t q, double gamma) {
    add_gate(checked_channel(GateKind::amplitude_damp, {q}, {gamma}));
}
void Circuit::phase_damp(std::uint64_t q, double lam) { add_gate(checked_channel(GateKind::phase_damp, {q}, {lam})); }
void Circuit::thermal_relaxation(std::uint64_t q, double t1, double t2, double time, double excited_population) {
    add_gate(checked_channel(GateKind::thermal_relaxation, {q}, {t1, t2, time, excited_population}));
}
// The matrices are flattened into one list, each entry as its real part and then its imaginary
// part. Their number is not stored but follows from the length: on 1 qubit d is 2, a matrix takes
// 2 * 4 = 8 doubles, and 16 params mean two matrices.
void Circuit::kraus(std::vector<std::uint64_t> qubits, const std::vector<std::vector<std::complex<double>>>& matrices) {
    // The matrices' shape follows from the qubit count, so a wrong count is the error to report.
    if (qubits.size() != 1 && qubits.size() != 2)
        throw std::invalid_argument("zel: kraus: acts on 1 or 2 qubits, got " + std::to_string(qubits.size()));
    const std::size_t d = std::size_t{1} << qubits.size();
    std::vector<double> params;
    for (const auto& m : matrices) {
        if (m.size() != d * d)
            throw std::invalid_argument("zel: kraus: each matrix must be " + std::to_string(d) + "x" +
                                        std::to_string(d) + " for " + std::to_string(qubits.size()) + " qubits");
        for (const std::complex<double>& z : m) {
            params.push_back(z.real());
            params.push_back(z.imag());
        }
    }
    add_gate(checked_channel(GateKind::kraus, std::move(qubits), std::move(params)));
}

// Through note_classical this record also makes the circuit dynamic, which can raise n_clbits to
// cover bits written inside earlier blocks.
void Circuit::reset(std::uint64_t qubit) { add_gate(make_gate(GateKind::reset, {qubit})); }

void Circuit::check_clbits(const std::vector<std::uint64_t>& clbits) const {
    // Bits are checked in order, each against the ones before it, so the first faulty position is
    // the one reported; a set keeps long lists (a block's whole register) linear.
    const bool large = clbits.size() > kSmallOperandCount;
    std::unordered_set<std::uint64_t> seen;
    if (large) seen.reserve(clbits.size());
    for (std::size_t i = 0; i < clbits.size(); ++i) {
        // add_block computes bit + 1 for the cover, which would wrap to 0 for this index and leave
        // the bit uncovered.
        if (clbits[i] == std::numeric_limits<std::uint64_t>::max())
            throw std::out_of_range("zel: classical bit index " + std::to_string(clbits[i]) +
                                    " is out of range (the largest allowed is " + std::to_string(clbits[i] - 1) +
                                    ")");
        // Only the entries before position i are searched. For {2, 5, 2} the first two pass, and
        // bit 2 is reported at position 2.
        const bool repeated = large ? !seen.insert(clbits[i]).second
                                    : std::find(clbits.begin(), clbits.begin() + i, clbits[i]) != clbits.begin() + i;
        if (repeated)
            throw std::invalid_argument("zel: classical bit " + std::to_string(clbits[i]) +
                                        " is listed more than once");
    }
}

// Requires gate.sub to be set, since it is dereferenced at once. All checks and the new bit count
// are finished before the record is added.
void Circuit::add_block(Gate gate) {
    const Circuit& sub = *gate.sub;
    const char* what = gate.kind == GateKind::if_test ? "if_test" : "append";
    if (gate.kind == GateKind::if_test) {
        if (gate.clbits.empty()) throw std::invalid_argument("zel: if_test needs at least one classical bit");
        if (gate.clbits.size() > 64)
            throw std::invalid_argument("zel: if_test reads at most 64 classical bits, got " +
                                        std::to_string(gate.clbits.size()));
        check_clbits(gate.clbits);
        // The size is tested first because shifting a 64-bit value by 64 is undefined, and with 64
        // bits every value fits. With 2 bits, 4 >> 2 is 1 and is rejected, while 3 >> 2 is 0 and
        // passes.
        if (gate.clbits.size() < 64 && (gate.value >> gate.clbits.size()) != 0)
            throw std::invalid_argument("zel: if_test value " + std::to_string(gate.value) + " does not fit in " +
                                        std::to_string(gate.clbits.size()) + " classical bits");
    }
    // An empty map skips the count check and means that the block uses the outer bit numbers as
    // they are.
    if (!gate.clbit_map.empty()) {
        if (gate.clbit_map.size() != sub.n_clbits)
            throw std::invalid_argument(std::string("zel: ") + what + " expects " + std::to_string(sub.n_clbits) +
                                        " classical bits, got " + std::to_string(gate.clbit_map.size()));
        check_clbits(gate.clbit_map);
    }
    if (gate.qubits.size() != sub.n_qubits)
        throw std::invalid_argument(std::string("zel: ") + what + " expects " + std::to_string(sub.n_qubits) +
                                    " qubits, got " + std::to_string(gate.qubits.size()));
    check_label(gate.label, "a block name");
    // Computed before the gate is moved away, but stored only after add_gate succeeds. Condition
    // bits {1, 4} give a cover of 5.
    std::uint64_t cover = n_clbits;
    for (std::uint64_t bit : gate.clbits) cover = std::max(cover, bit + 1);
    for (std::uint64_t bit : gate.clbit_map) cover = std::max(cover, bit + 1);
    add_gate(std::move(gate));
    n_clbits = std::max(n_clbits, cover);
}

void Circuit::append(const Circuit& sub, std::vector<std::uint64_t> qubits, std::vector<std::uint64_t> clbit_map,
                     const std::string& name) {
    Gate gate = make_gate(GateKind::composite, std::move(qubits));
    // The caller's name wins, then the name of the sub-circuit, then a fixed fallback, so the
    // label is never empty.
    gate.label = !name.empty() ? name : !sub.name.empty() ? sub.name : "circ";
    // An empty map stands for no map, which is the same thing only for a block without classical bits.
    if (clbit_map.empty() && sub.n_clbits != 0)
        throw std::invalid_argument("zel: append expects " + std::to_string(sub.n_clbits) + " classical bits, got 0");
    gate.clbit_map = std::move(clbit_map);
    gate.sub = sub.snapshot();
    add_block(std::move(gate));
}

void Circuit::if_test(std::vector<std::uint64_t> clbits, std::uint64_t value, const Circuit& sub,
                      std::vector<std::uint64_t> qubits, const std::string& label) {
    Gate gate = make_gate(GateKind::if_test, std::move(qubits));
    gate.label = !label.empty() ? label : !sub.name.empty() ? sub.name : "if";
    gate.clbits = std::move(clbits);
    gate.value = value;
    // No clbit_map is set, so the block reads and writes the outer bits directly. The record makes
    // the circuit dynamic, and note_classical then raises n_clbits to cover the block's bits as
    // well.
    gate.sub = sub.snapshot();
    add_block(std::move(gate));
}

// Without a map the block keeps its own bit numbers, and the record goes straight to add_gate.
// Unlike the overload with a map, this raises n_clbits only when the circuit is dynamic.
void Circuit::append(const Circuit& sub, std::vector<std::uint64_t> qubits, const std::string& name) {
    if (qubits.size() != sub.n_qubits)
        throw std::invalid_argument("zel: append expects " + std::to_string(sub.n_qubits) + " qubits, got " +
                                    std::to_string(qubits.size()));
    check_label(name, "a block name");
    Gate gate = make_gate(GateKind::composite, std::move(qubits));
    gate.label = !name.empty() ? name : !sub.name.empty() ? sub.name : "circ";
    // Snapshot first: appending a circuit to itself stores it as it was before the call.
    gate.sub = sub.snapshot();
    add_gate(std::move(gate));
}

Circuit Circuit::decompose() const {
    // Passing is_dynamic() sets the copy's own flag even when the source is dynamic only because
    // of a record it holds.
    Circuit result(n_qubits, name, is_dynamic());
    result.n_clbits = n_clbits;
    result.qregs = qregs;
    result.cregs = cregs;
    for (const Node& node : nodes) {
        const Gate& gate = node.gate;
        // if_test blocks are kept whole, since their records run only under the condition;
        // composites found inside a composite stay blocks as well.
        if (gate.kind == GateKind::composite && gate.sub) {
            for (const Node& inner : gate.sub->nodes) {
                Gate copy = inner.gate;
                // A qubit number inside the block is a position in the block's operand list. For a
                // block on {5, 2}, an inner cx(0, 1) becomes cx(5, 2).
                for (std::uint64_t& q : copy.qubits) q = gate.qubits[q];
                if (!gate.clbit_map.empty()) {
                    if (copy.kind == GateKind::measure) copy.clbit = map_clbit(gate.clbit_map, copy.clbit);
                    for (std::uint64_t& bit : copy.clbits) bit = map_clbit(gate.clbit_map, bit);
                    if (copy.sub && (copy.kind == GateKind::composite || copy.kind == GateKind::if_test)) {
                        // A nested block stays a block, so its map must now lead straight to the
                        // outer bits. With inner map {1, 0} and outer map {4, 7}, bit 0 goes to 1
                        // and then 7, bit 1 goes to 0 and then 4, and the composed map is {7, 4}.
                        // It is built in a separate vector because the old map is read until the
                        // loop ends.
                        std::vector<std::uint64_t> composed(copy.sub->n_clbits);
                        for (std::uint64_t k = 0; k < composed.size(); ++k)
                            composed[k] = map_clbit(gate.clbit_map, map_clbit(copy.clbit_map, k));
                        copy.clbit_map = std::move(composed);
                    }
                }
                // Blocks do not raise the outer clbit count, but top-level measurements must fit it.
                if (copy.kind == GateKind::measure) result.n_clbits = std::max(result.n_clbits, copy.clbit + 1);
                // No validation is repeated: distinct inner qubits mapped through distinct outer
                // operands stay distinct.
                result.append_node(std::move(copy));
            }
        } else {
            result.append_node(gate);
        }
    }
    // Positional values bind as they did before: the records' first appearance need not be the order.
    if (result.parameters() != parameters() && result.parameters().size() == parameters().size()) {
        const std::unordered_set<std::string> names(result.parameters().begin(), result.parameters().end());
        if (std::all_of(parameters().begin(), parameters().end(), [&](const std::string& n) { return names.contains(n); }))
            result.order_parameters(parameters());
    }
    return result;
}

}  // namespace zel
