/*
 * Turns symbolic angles into numbers and keeps the ordered table of parameter names this rests on.
 * Both bind overloads check their input against the table, then pass a map from name to value to
 * bind_all, which rewrites the records, blocks included, through bind_gate. The table is replaced
 * and not edited in place, so circuits that share it don't see each other's changes. Two guards
 * serve code that needs plain numbers: one refuses names still open, the other refuses numbers
 * that are NaN or infinite.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "circuit/circuit.h"
#include "circuit/record_rewrite.h"
#include "circuit/record_walk.h"

namespace zel {
namespace {

using Values = std::unordered_map<std::string, double>;

// Composite blocks and the bodies of if_test both carry a sub-circuit whose angles are the record's.
bool holds_block(const Gate& gate) {
    return (gate.kind == GateKind::composite || gate.kind == GateKind::if_test) && gate.sub;
}

// Works on a copy, slot by slot. With the angle a + b and only a given, the slot stays symbolic in
// b; with both given, it becomes a number in params.
Gate bind_gate(const Gate& gate, const Values& values) {
    Gate out = gate;
    if (gate.exprs.empty()) return out;
    bool symbols_left = false;
    for (std::size_t slot = 0; slot < gate.exprs.size(); ++slot) {
        if (!gate.exprs[slot].symbolic()) continue;
        AngleExpr rest = gate.exprs[slot].substitute(values);
        if (rest.symbolic()) {
            // params[slot] keeps its old number here, which is why require_finite_angles skips
            // symbolic slots.
            out.exprs[slot] = std::move(rest);
            symbols_left = true;
        } else {
            // The same operations on the same doubles as the expression written with floats.
            out.params[slot] = rest.evaluate({});
            // Emptied and not erased, so that later expressions keep the index of their param.
            out.exprs[slot] = AngleExpr{};
        }
    }
    // A fully bound record has no expressions at all, the form the early return above looks for.
    if (!symbols_left) out.exprs.clear();
    return out;
}

// Blocks are bound after the snapshots inside them, each distinct snapshot once.
Circuit bind_all(const Circuit& root, const Values& values) {
    Circuit out = rewrite_records(
        root, [](const Gate& gate) { return holds_block(gate) && !gate.sub->parameters().empty(); },
        [&](const Gate& gate, Circuit& into) { into.append_node(bind_gate(gate, values)); });
    // The parameters left keep the root's order, which may not be their first appearance.
    std::vector<std::string> left;
    // With root order (b, a, c) and a value for a, this gives (b, c), even if the first record
    // left uses c.
    for (const std::string& name : root.parameters())
        if (!values.contains(name)) left.push_back(name);
    // order_parameters throws unless it gets exactly the circuit's names, so it is called only
    // when the counts agree and the order differs.
    if (left.size() == out.parameters().size() && left != out.parameters()) out.order_parameters(left);
    return out;
}

const std::vector<std::string> kNoParameters;

}  // namespace

// The reference points into the current table, so don't hold it across a call that replaces
// parameters_.
const std::vector<std::string>& Circuit::parameters() const {
    return parameters_ ? parameters_->names : kNoParameters;
}

void Circuit::require_bound(std::string_view context) const {
    if (parameters().empty()) return;
    throw std::invalid_argument(std::string(context) + ": parameter '" + parameters().front() +
                                "' is unbound; bind values first (Circuit.bind, or params=)");
}

void Circuit::require_finite_angles(std::string_view context) const {
    // Each distinct snapshot once: blocks share them.
    for (RecordWalk walk(*this, RecordWalk::Blocks::distinct); const Gate* record = walk.next();) {
        const Gate& gate = *record;
        if (holds_block(gate)) {
            // A block's own params are the arguments of the call it was read from; its body holds the angles.
            if (walk.first_visit(gate)) walk.enter(gate);
            continue;
        }
        for (std::size_t slot = 0; slot < gate.params.size(); ++slot) {
            if (std::isfinite(gate.params[slot])) continue;
            // exprs may be shorter than params, or empty, so the index is tested before the slot
            // is read.
            if (slot < gate.exprs.size() && gate.exprs[slot].symbolic()) continue;  // require_bound's case
            throw std::invalid_argument(std::string(context) + ": an angle of " +
                                        std::string(gate_info(gate.kind).name) + " is " +
                                        (std::isnan(gate.params[slot]) ? "NaN" : "infinite") +
                                        ", so the state has no probabilities to sample");
        }
    }
}

// Appends the record's new names in the order they are first seen. A block supplies its
// sub-circuit's finished table, so its records need no second look.
void Circuit::register_parameters(const Gate& gate) {
    const std::vector<std::string>* names = nullptr;
    std::vector<std::string> collected;
    if (holds_block(gate)) {
        names = &gate.sub->parameters();
    } else if (gate.kind != GateKind::composite) {
        // Names can repeat here: slots a * b and b collect a, b, b. The lookups below drop the
        // second b.
        for (const AngleExpr& e : gate.exprs) collected.insert(collected.end(), e.names.begin(), e.names.end());
        names = &collected;
    }
    if (!names || names->empty()) return;
    std::shared_ptr<ParameterTable> table;
    for (const std::string& name : *names) {
        if (parameters_ && parameters_->index.contains(name)) continue;
        // Catches a name repeated within this record, which only the new copy of the table knows
        // about.
        if (table && table->index.contains(name)) continue;
        // Copied on the first new name only: circuits share their table until then.
        if (!table) table = parameters_ ? std::make_shared<ParameterTable>(*parameters_) : std::make_shared<ParameterTable>();
        // The size is read before the push, so the index stored is the position the name is about
        // to take.
        table->index.emplace(name, table->names.size());
        table->names.push_back(name);
    }
    if (table) parameters_ = std::move(table);
}

// Accepts only a full permutation. For parameters a, b, c, the order (a, a, b) fails as a repeat
// and (c, a) fails on the count. The member is assigned after all checks, so a refused order
// changes nothing.
void Circuit::order_parameters(const std::vector<std::string>& names) {
    const std::vector<std::string>& now = parameters();
    auto table = std::make_shared<ParameterTable>();
    for (const std::string& name : names) {
        if (!parameters_ || !parameters_->index.contains(name))
            throw std::invalid_argument("zel: the circuit has no parameter '" + name + "'");
        if (!table->index.emplace(name, table->names.size()).second)
            throw std::invalid_argument("zel: parameter '" + name + "' is named twice in the order");
        table->names.push_back(name);
    }
    if (table->names.size() != now.size())
        throw std::invalid_argument("zel: the order names " + std::to_string(table->names.size()) + " of the " +
                                    std::to_string(now.size()) + " parameters");
    parameters_ = table->names.empty() ? nullptr : std::move(table);
}

// Values go by position in parameters(): with names (b, a), the values {1, 2} set b = 1 and a = 2.
// All of them must be given.
Circuit Circuit::bind(std::span<const double> values) const {
    const std::vector<std::string>& names = parameters();
    if (values.size() != names.size())
        throw std::invalid_argument("zel: bind expects " + std::to_string(names.size()) + " values, got " +
                                    std::to_string(values.size()));
    Values by_name;
    for (std::size_t k = 0; k < names.size(); ++k) by_name.emplace(names[k], values[k]);
    return bind_all(*this, by_name);
}

// Unlike the positional form, this one may leave names out, and they stay symbolic. An unknown
// name is refused, so a misspelt one can't pass unnoticed.
Circuit Circuit::bind(const std::unordered_map<std::string, double>& values) const {
    for (const auto& [name, value] : values)
        if (!parameters_ || !parameters_->index.contains(name))
            throw std::invalid_argument("zel: the circuit has no parameter '" + name + "'");
    return bind_all(*this, values);
}

}  // namespace zel
