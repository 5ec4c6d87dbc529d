/*
 * Turns a circuit into a noisy copy: it walks the records in order, copies each to a new circuit
 * and puts error records beside it, or changes its readout error if it is a measurement. The add
 * functions check each rule as it is stored; applying the model then picks, for each operation,
 * the rules of the best matching level and falls back to a uniform rate only when none matches.
 * Blocks are rebuilt recursively with a map from their qubits to the outermost ones, used for
 * matching alone, while the records written keep the block's own qubit numbers. Inserted errors go
 * straight to the output, so they never attract noise themselves.
 */
#include "circuit/noise_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "circuit/channel.h"
#include "circuit/ops/gate_row.h"

namespace zel {
namespace {

[[noreturn]] void invalid(const std::string& why) { throw std::invalid_argument("NoiseModel: " + why); }

// The test is written as a negated range so that NaN, for which both comparisons are false, is
// refused too.
void check_rate(const char* name, double p) {
    if (!(p >= 0.0 && p <= 1.0)) invalid(std::string(name) + " must be a probability in [0, 1], got " + std::to_string(p));
}

bool is_idle_channel(GateKind kind) {
    switch (kind) {
        case GateKind::depolarize1:
        case GateKind::x_error:
        case GateKind::y_error:
        case GateKind::z_error:
        case GateKind::amplitude_damp:
        case GateKind::phase_damp: return true;
        default: return false;
    }
}

// A record an error circuit may hold: it must change the state only, never the classical record.
void check_error_circuit(const Circuit& error, const char* context) {
    error.require_bound(context);
    // A composite passes only when it has a body and that body covers no classical bits; its
    // records are not checked one by one here.
    for (const Node& node : error.nodes) {
        const GateKind kind = node.gate.kind;
        const GateRow& row = gate_row(kind);
        const bool allowed = row.has(kUnitary) || row.has(kChannel) || kind == GateKind::reset ||
                             kind == GateKind::barrier ||
                             (kind == GateKind::composite && node.gate.sub && node.gate.sub->clbit_cover() == 0);
        if (!allowed)
            invalid(std::string(context) + ": an error holds unitaries, channels and resets only, not " +
                    std::string(row.name));
    }
    if (error.clbit_cover() != 0) invalid(std::string(context) + ": an error cannot write classical bits");
}

// The legacy gates of after_1q and after_2q: every fixed-width unitary kind, and unitary records.
bool takes_uniform_rule(const Gate& gate) {
    return gate.kind != GateKind::mcx && gate_row(gate.kind).has(kUnitary);
}

// How specific a matching rule is; 0 when it does not match.
int specificity(const GateErrorRule& rule, GateKind kind, const std::vector<std::uint64_t>& qubits) {
    // Scores run from 1 to 4: 1 for width alone, 2 for a named kind, 3 for exact qubits, 4 for
    // both. Exact qubits weigh 2, so a rule for qubits {0, 1} that names no gate (3) beats one
    // that names the kind for every placement (2). The qubit vectors are compared in order, so {0,
    // 1} does not match an operation on {1, 0}.
    if (rule.error.n_qubits != qubits.size()) return 0;
    if (rule.qubits && *rule.qubits != qubits) return 0;
    const bool named = !rule.gates.empty();
    if (named && std::find(rule.gates.begin(), rule.gates.end(), kind) == rule.gates.end()) return 0;
    // A rule without kinds covers unitaries only, so a measurement or a reset matches only a rule
    // that names it.
    if (!named && !gate_row(kind).has(kUnitary)) return 0;
    return 1 + (named ? 1 : 0) + (rule.qubits ? 2 : 0);
}

// Builds the noisy copy of one circuit and calls itself for the blocks inside. It holds only a
// reference, so the model must outlive it and stay unchanged while it runs, also because matching
// returns pointers into the model's rule vectors.
class Applier {
  public:
    explicit Applier(const NoiseModel& model) : model_(model) {}

    // `physical[k]` is the outer qubit that local qubit k stands for, so that rules on qubits match
    // inside blocks as they do outside; empty at the top, where they are the same (a circuit's width
    // may be far beyond what a table of it could hold).
    Circuit apply(const Circuit& circuit, const std::vector<std::uint64_t>& physical) const {
        Circuit out(circuit.n_qubits, circuit.name, circuit.dynamic);
        out.qregs = circuit.qregs;
        out.cregs = circuit.cregs;
        // Without idle noise no layers are needed, and this path avoids tables with one entry per
        // qubit, which a very wide circuit could not afford.
        if (model_.idle == 0.0) {
            for (const Node& node : circuit.nodes) add(out, node.gate, physical);
        } else {
            apply_with_idle(out, circuit, physical);
        }
        // The copy keeps at least the source's classical width, even when no record touches the
        // highest bits.
        out.n_clbits = std::max(out.n_clbits, circuit.n_clbits);
        return out;
    }

  private:
    // Each record takes the layer after the last one of its qubits (and, for a measurement, its
    // classical bit), as Circuit::depth counts. A qubit's idle channels for the layers it skips go
    // just before its next record, so that the records keep their order. Nothing follows a qubit's
    // final measurement: a static circuit defers its measurements to the end, where noise after them
    // would corrupt the readout.
    void apply_with_idle(Circuit& out, const Circuit& circuit, const std::vector<std::uint64_t>& physical) const {
        // Each entry is the last layer the qubit was busy in, 0 before its first record. For h(0),
        // h(0), cx(0, 1) the cx lands in layer 3; qubit 1 still stands at 0, so it gets two idle
        // channels, for layers 1 and 2, just before the cx, and qubit 0 gets none.
        std::vector<std::uint64_t> qubit_layer(circuit.n_qubits, 0);
        std::vector<bool> measured_last(circuit.n_qubits, false);
        std::unordered_map<std::uint64_t, std::uint64_t> clbit_layer;
        std::uint64_t depth = 0;
        for (const Node& node : circuit.nodes) {
            const Gate& gate = node.gate;
            // Barriers and probes take no layer and leave the tables alone, so they neither cause
            // idle noise nor end a qubit's measured state.
            if (gate.kind == GateKind::barrier || gate.kind == GateKind::probe) {
                add(out, gate, physical);
                continue;
            }
            std::uint64_t layer = 0;
            for (std::uint64_t q : gate.qubits) layer = std::max(layer, qubit_layer[q]);
            const bool measure = gate.kind == GateKind::measure;
            if (measure) {
                if (auto it = clbit_layer.find(gate.clbit); it != clbit_layer.end()) layer = std::max(layer, it->second);
            }
            ++layer;
            // The idle channels must be written before the record itself is added below, and from
            // the old layer, so the table entry changes only after the call.
            for (std::uint64_t q : gate.qubits) {
                idle(out, q, qubit_layer[q], layer - 1);
                qubit_layer[q] = layer;
                // Every later record on the qubit overwrites this, so a qubit that is reset after
                // a measurement idles to the end like any other.
                measured_last[q] = measure;
            }
            if (measure) clbit_layer[gate.clbit] = layer;
            depth = std::max(depth, layer);
            add(out, gate, physical);
        }
        // Qubits that finish early, or are never used, wait until the last layer of this circuit;
        // inside a block, that is the block's own depth.
        for (std::uint64_t q = 0; q < circuit.n_qubits; ++q)
            if (!measured_last[q]) idle(out, q, qubit_layer[q], depth);
    }

    // Adds one channel for each layer after busy up to and including until; nothing when they are
    // equal.
    void idle(Circuit& out, std::uint64_t qubit, std::uint64_t busy, std::uint64_t until) const {
        for (std::uint64_t layer = busy; layer < until; ++layer) {
            Gate gate;
            gate.kind = model_.idle_channel;
            gate.qubits = {qubit};
            gate.params = {model_.idle};
            out.append_node(std::move(gate));
        }
    }

    static std::vector<std::uint64_t> outer(const std::vector<std::uint64_t>& local,
                                            const std::vector<std::uint64_t>& physical) {
        // An empty map means the numbers are already the outer ones. For a block, the result
        // becomes the map of the next level: local {2, 1} under the map {4, 5, 6} gives {6, 5}.
        if (physical.empty()) return local;
        std::vector<std::uint64_t> result;
        result.reserve(local.size());
        for (std::uint64_t q : local) result.push_back(physical[q]);
        return result;
    }

    // The error's records on the operation's qubits, in its order.
    static void place(Circuit& out, const Circuit& error, const std::vector<std::uint64_t>& on) {
        // Only the qubits of the error's top-level records are renamed; a composite's body is
        // numbered relative to its own record and needs no change.
        for (const Node& node : error.nodes) {
            Gate gate = node.gate;
            for (std::uint64_t& q : gate.qubits) q = on[q];
            out.append_node(std::move(gate));
        }
    }

    static void channel(Circuit& out, GateKind kind, std::vector<std::uint64_t> qubits, double p) {
        Gate gate;
        gate.kind = kind;
        gate.qubits = std::move(qubits);
        gate.params = {p};
        out.append_node(std::move(gate));
    }

    // The rules of the most specific level that matches, in the order they were added; the uniform
    // rates sit below every level.
    std::vector<const GateErrorRule*> matching(const std::vector<GateErrorRule>& rules, GateKind kind,
                                               const std::vector<std::uint64_t>& qubits) const {
        // Takes two passes: the first finds the highest score, the second collects every rule that
        // reaches it, so rules of equal score all apply together.
        int best = 0;
        for (const GateErrorRule& rule : rules) best = std::max(best, specificity(rule, kind, qubits));
        std::vector<const GateErrorRule*> result;
        if (best == 0) return result;
        for (const GateErrorRule& rule : rules)
            if (specificity(rule, kind, qubits) == best) result.push_back(&rule);
        return result;
    }

    void add(Circuit& out, const Gate& gate, const std::vector<std::uint64_t>& physical) const {
        switch (gate.kind) {
            case GateKind::measure: return add_measure(out, gate, physical);
            case GateKind::reset: {
                out.append_node(gate);
                const std::vector<std::uint64_t> where = outer(gate.qubits, physical);
                const auto rules = matching(model_.reset_errors, GateKind::reset, where);
                // Matching uses the outer qubits, but the error is placed on the record's local
                // ones, because out is numbered like the circuit being copied.
                for (const GateErrorRule* rule : rules) place(out, rule->error, gate.qubits);
                if (rules.empty() && model_.after_reset != 0.0)
                    channel(out, GateKind::x_error, gate.qubits, model_.after_reset);
                return;
            }
            case GateKind::composite:
            case GateKind::if_test: {
                // The record is copied with its operands and only its body is replaced. The body
                // is rebuilt at each use, since the same block on other qubits may match other
                // rules. No error is added for the block as a whole.
                Gate block = gate;
                block.sub = apply(*gate.sub, outer(gate.qubits, physical)).snapshot();
                out.append_node(std::move(block));
                return;
            }
            default: break;
        }
        out.append_node(gate);
        if (!gate_row(gate.kind).has(kUnitary)) return;
        const std::vector<std::uint64_t> where = outer(gate.qubits, physical);
        const auto rules = matching(model_.gate_errors, gate.kind, where);
        for (const GateErrorRule* rule : rules) place(out, rule->error, gate.qubits);
        // A matching rule replaces the uniform rate rather than adding to it, so even a rule whose
        // error holds only a barrier turns the rate off for that operation. Unitaries on three or
        // more qubits have no uniform rate.
        if (!rules.empty() || !takes_uniform_rule(gate)) return;
        if (gate.qubits.size() == 1 && model_.after_1q != 0.0) {
            channel(out, GateKind::depolarize1, gate.qubits, model_.after_1q);
        } else if (gate.qubits.size() == 2 && model_.after_2q != 0.0) {
            channel(out, GateKind::depolarize2, gate.qubits, model_.after_2q);
        }
    }

    void add_measure(Circuit& out, const Gate& gate, const std::vector<std::uint64_t>& physical) const {
        const std::vector<std::uint64_t> where = outer(gate.qubits, physical);
        // Errors on measure come before it: after it, a deferred measurement would not see them.
        for (const GateErrorRule* rule : matching(model_.gate_errors, GateKind::measure, where))
            place(out, rule->error, gate.qubits);
        Gate record = gate;
        bool specific = false;
        // One rule for this very qubit is enough to set aside all rules without a qubit.
        for (const ReadoutErrorRule& rule : model_.readout_errors) specific = specific || rule.qubit == where[0];
        bool noisy = record.flip.has_value();
        // Composition starts from the readout error the record already carries, so the model's
        // errors add to it instead of replacing it.
        std::pair<double, double> readout = readout_of(record);
        const auto compose = [&](double p1_given_0, double p0_given_1) {
            readout = compose_readout(readout, {p1_given_0, p0_given_1});
            noisy = true;
        };
        // Tracks that a rule applied, whatever its values: a rule with both chances 0 for one
        // qubit keeps the uniform rate away from it.
        bool ruled = false;
        for (const ReadoutErrorRule& rule : model_.readout_errors)
            if (rule.qubit == (specific ? std::optional<std::uint64_t>(where[0]) : std::nullopt)) {
                compose(rule.p1_given_0, rule.p0_given_1);
                ruled = true;
            }
        if (!ruled && model_.before_measure != 0.0) compose(model_.before_measure, model_.before_measure);
        // A record that had no readout error and met none is left without one, not given one of
        // zeros.
        if (noisy) set_readout(record, readout.first, readout.second);
        out.append_node(std::move(record));
    }

    const NoiseModel& model_;
};

}  // namespace

std::pair<double, double> compose_readout(std::pair<double, double> first, std::pair<double, double> then) {
    // Written as the symmetric case always was (p (1 - q) + q (1 - p)), so that its bits stay.
    const auto [a, b] = first;
    // Each sum has two paths: the first error happens and the second keeps it, or the first does
    // not and the second does. With first (0.1, 0.2) and then (0.05, 0.3), p(1|0) is 0.1 * 0.7 +
    // 0.05 * 0.9 = 0.115 and p(0|1) is 0.2 * 0.95 + 0.3 * 0.8 = 0.43.
    const auto [c, d] = then;
    return {a * (1 - d) + c * (1 - a), b * (1 - c) + d * (1 - b)};
}

void NoiseModel::check() const {
    check_rate("after_1q", after_1q);
    check_rate("after_2q", after_2q);
    check_rate("before_measure", before_measure);
    check_rate("after_reset", after_reset);
    check_rate("idle", idle);
    if (!is_idle_channel(idle_channel))
        invalid("idle_channel must be one of amplitude_damp, depolarize1, phase_damp, x_error, y_error, z_error, got " +
                std::string(gate_info(idle_channel).name));
}

void NoiseModel::add_gate_error(const Circuit& error, std::vector<GateKind> gates,
                                std::optional<std::vector<std::uint64_t>> qubits) {
    check_error_circuit(error, "add_gate_error");
    if (error.n_qubits == 0) invalid("add_gate_error: the error acts on no qubit");
    for (GateKind kind : gates) {
        const GateRow& row = gate_row(kind);
        if (!row.has(kUnitary) && kind != GateKind::measure && kind != GateKind::reset)
            invalid("add_gate_error: errors follow gates, measurements and resets, not " + std::string(row.name));
        // A width of 0 skips the comparison here; such a kind is compared by its actual qubit
        // count when the rule is matched.
        const std::uint32_t width = row.has(kMeasurementLike) ? 1 : row.n_qubits;
        if (width != 0 && width != error.n_qubits)
            invalid("add_gate_error: " + std::string(row.name) + " acts on " + std::to_string(width) +
                    " qubits, the error on " + std::to_string(error.n_qubits));
    }
    if (qubits) {
        if (qubits->size() != error.n_qubits)
            invalid("add_gate_error: " + std::to_string(qubits->size()) + " qubits given for an error on " +
                    std::to_string(error.n_qubits));
        // Sorts a copy, because the order of the given qubits is part of what the rule matches.
        std::vector<std::uint64_t> sorted = *qubits;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            invalid("add_gate_error: the qubits must be distinct");
    }
    // A reset named among the gates is a reset rule: resets look only there.
    const auto reset = std::find(gates.begin(), gates.end(), GateKind::reset);
    if (reset != gates.end()) {
        // Removes every repeat of reset, so one reset rule is added however often it is listed. If
        // nothing else was named the function must stop here: a gate rule with an empty list would
        // apply to every unitary of that width.
        gates.erase(std::remove(gates.begin(), gates.end(), GateKind::reset), gates.end());
        reset_errors.push_back({error, {GateKind::reset}, qubits});
        if (gates.empty()) return;
    }
    gate_errors.push_back({error, std::move(gates), std::move(qubits)});
}

void NoiseModel::add_reset_error(const Circuit& error, std::optional<std::uint64_t> qubit) {
    check_error_circuit(error, "add_reset_error");
    if (error.n_qubits != 1)
        invalid("add_reset_error: a reset acts on 1 qubit, the error on " + std::to_string(error.n_qubits));
    std::optional<std::vector<std::uint64_t>> qubits;
    if (qubit) qubits = std::vector<std::uint64_t>{*qubit};
    // The kind is named explicitly because a rule with an empty list never matches a reset.
    reset_errors.push_back({error, {GateKind::reset}, std::move(qubits)});
}

void NoiseModel::add_readout_error(double p1_given_0, double p0_given_1, std::optional<std::uint64_t> qubit) {
    check_rate("add_readout_error: p(1|0)", p1_given_0);
    check_rate("add_readout_error: p(0|1)", p0_given_1);
    readout_errors.push_back({p1_given_0, p0_given_1, qubit});
}

Circuit NoiseModel::apply(const Circuit& circuit) const {
    if (!circuit.parameters().empty()) invalid("apply: bind the circuit's parameters first");
    // The empty map marks the top level, where local and outer qubits coincide.
    return Applier(*this).apply(circuit, {});
}

}  // namespace zel
