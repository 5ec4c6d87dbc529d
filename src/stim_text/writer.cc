/*
 * Writes a StimProgram as Stim circuit text. A walk over the circuit turns gates into lines,
 * inlines composites by mapping their qubits and bits outward, and keeps a repeat as one REPEAT
 * block. The central rule is that classical bit b becomes Stim record b: skipped bits are filled
 * with MPAD, and a measurement into a record already made is refused. Lines wait in a pending
 * buffer so that equal heads merge, and code that appends to the text directly flushes that buffer
 * first. Detectors and observables come from the circuit's own records if it has them, otherwise
 * from the program's sets.
 */
#include "stim_text/writer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "circuit/channel.h"
#include "circuit/ops/gate_row.h"
#include "stim_text/gates.h"

namespace zel {
namespace {

[[noreturn]] void refuse(const std::string& what, const std::string& why) {
    throw std::invalid_argument("to_stim_text: " + what + " has no Stim counterpart: " + why);
}

// The shortest text that reads back as the same double.
std::string number(double x) {
    // The shortest form of a double needs far fewer than 64 characters, so the fallback to an
    // empty string is not expected to be taken. std::to_chars also ignores the locale, which keeps
    // the decimal point a point.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, error == std::errc() ? end : buffer);
}

std::string_view primitive_name(CliffordPrimitive p) {
    switch (p) {
        case CliffordPrimitive::h: return "H";
        case CliffordPrimitive::s: return "S";
        case CliffordPrimitive::sdg: return "S_DAG";
        case CliffordPrimitive::x: return "X";
        case CliffordPrimitive::y: return "Y";
        case CliffordPrimitive::z: return "Z";
        case CliffordPrimitive::cx: return "CX";
        case CliffordPrimitive::cy: return "CY";
        case CliffordPrimitive::cz: return "CZ";
        case CliffordPrimitive::swap: return "SWAP";
    }
    return {};
}

// Serves a single write(): the counters start at zero and are not reset, and the text is moved out
// at the end. It holds a reference, so the program must outlive it.
class Writer {
  public:
    explicit Writer(const StimProgram& program) : program_(program) {}

    std::string write() {
        const Circuit& c = program_.circuit;
        // Must be set before the first emit_detectors, which does nothing for a circuit that
        // carries its own records.
        annotated_ = has_annotations(c);
        for (const auto& [q, coords] : program_.qubit_coords) line("QUBIT_COORDS" + arguments(coords), target(q));
        // Before any measurement this can write just the leading detectors with empty record sets;
        // the first one that names a record stops it.
        emit_detectors();
        std::vector<std::uint64_t> qubits(c.n_qubits), bits;
        for (std::uint64_t q = 0; q < c.n_qubits; ++q) qubits[q] = q;
        // The empty bits vector makes the top level map each bit to itself. Bits still unwritten
        // after the walk are padded next, so that the text makes a record for them too.
        block(c, qubits, bits);
        while (records_ < c.n_clbits) pad();
        // The record count is final here, so a set reaching past it can no longer be completed.
        // Checking first turns that into an error instead of a detector silently left out by the
        // call below.
        for (std::size_t k = next_detector_; k < (annotated_ ? 0 : program_.detectors.size()); ++k)
            check_records(program_.detectors[k], "detector");
        emit_detectors();
        for (std::size_t k = 0; k < (annotated_ ? 0 : program_.observables.size()); ++k) {
            check_records(program_.observables[k], "observable");
            // Pending instructions must reach the text before the direct append, or they would end
            // up after the observable.
            flush();
            text_ += "OBSERVABLE_INCLUDE(" + std::to_string(k) + ")" + records(program_.observables[k]) + "\n";
        }
        // Stim counts qubits up to the highest one named: name the last one if nothing else does.
        if (c.n_qubits > highest_) line("I", " " + std::to_string(c.n_qubits - 1));
        flush();
        return std::move(text_);
    }

  private:
    // Consecutive instructions with the same head merge into one line, as Stim writes them.
    void line(const std::string& head, const std::string& targets) {
        // H on 0 and then H on 1 becomes "H 0 1". Arguments are part of the head, so M and M(0.01)
        // stay apart, and the order of the gates is kept because a different head flushes first.
        if (head != pending_head_) flush();
        pending_head_ = head;
        pending_targets_ += targets;
    }
    void flush() {
        // The indent is taken at flush time and not when the line was queued, so repeat has to
        // flush before it changes the depth.
        if (!pending_head_.empty()) text_ += indent() + pending_head_ + pending_targets_ + "\n";
        pending_head_.clear();
        pending_targets_.clear();
    }

    static std::string arguments(const std::vector<double>& values) {
        if (values.empty()) return {};
        std::string s = "(";
        for (std::size_t k = 0; k < values.size(); ++k) s += (k ? ", " : "") + number(values[k]);
        return s + ")";
    }

    std::string records(const std::vector<std::uint64_t>& set) const {
        std::string s;
        // Stim counts back from the latest record: with 6 records made, record 3 is rec[-3]. A
        // record not yet made would wrap the unsigned subtraction, so callers test for that
        // beforehand.
        for (std::uint64_t r : set) s += " rec[-" + std::to_string(records_ - r) + "]";
        return s;
    }

    void check_records(const std::vector<std::uint64_t>& set, const char* what) const {
        for (std::uint64_t r : set)
            if (r >= records_)
                throw std::invalid_argument("to_stim_text: a " + std::string(what) + " names record " + std::to_string(r) +
                                            ", but the circuit makes " + std::to_string(records_));
    }

    // The circuit's own detector and observable records, at any depth: then they are written where they
    // stand, and the program's record sets (derived from them) are not written again.
    static bool has_annotations(const Circuit& c) {
        for (const Node& node : c.nodes) {
            if (is_annotation(node.gate.kind)) return true;
            // Looks into nested circuits as well, since one annotation at any depth switches the
            // program's sets off for the whole text.
            if (node.gate.sub && has_annotations(*node.gate.sub)) return true;
        }
        return false;
    }

    // An annotation's records (distances back among Zel's measurements) as Stim's, which also count pads.
    std::string annotation_records(const Gate& g) const {
        std::string s;
        for (std::uint64_t back : g.records) {
            if (repeat_depth_ > 0) {  // a repeated body has no pads: Zel's distances are Stim's
                s += " rec[-" + std::to_string(back) + "]";
                continue;
            }
            // Without this check the index below would wrap for a distance longer than the list.
            if (back > zel_to_stim_.size())
                throw std::invalid_argument("to_stim_text: a " + std::string(gate_row(g.kind).name) +
                                            " reaches before the first measurement");
            // If Zel's measurements became Stim records 0 and 2 with a pad at 1, three records
            // exist. Distance 1 then gives 3 - 2, or rec[-1], and distance 2 gives 3 - 0, or
            // rec[-3].
            s += " rec[-" + std::to_string(records_ - zel_to_stim_[zel_to_stim_.size() - back]) + "]";
        }
        return s;
    }

    // Each detector follows the measurement that completes it, and the ones before it.
    void emit_detectors() {
        if (annotated_) return;
        while (next_detector_ < program_.detectors.size()) {
            const auto& set = program_.detectors[next_detector_];
            // Looks at the last entry alone, so sets are expected in ascending order. Returning at
            // the first incomplete set keeps the detectors in the program's order, which gives
            // them their numbers in Stim.
            if (!set.empty() && set.back() >= records_) return;
            // The coordinate list may be shorter than the detector list; a detector beyond its end
            // is written without coordinates.
            const auto& coords = program_.detector_coords.size() > next_detector_ ? program_.detector_coords[next_detector_]
                                                                                 : std::vector<double>{};
            flush();
            text_ += "DETECTOR" + arguments(coords) + records(set) + "\n";
            ++next_detector_;
        }
    }

    // Stands in for a classical bit that is not measured and so reads 0. It counts as a Stim
    // record but is left out of zel_to_stim_, because Zel's distances skip it. A detector may name
    // such a bit, hence the call at the end.
    void pad() {
        line("MPAD", " 0");
        ++records_;
        emit_detectors();
    }

    std::string target(std::uint64_t q) {
        // Qubits are named through this method so that write() knows whether the last one still
        // needs a mention.
        highest_ = std::max(highest_, q + 1);
        return " " + std::to_string(q);
    }

    void block(const Circuit& c, const std::vector<std::uint64_t>& qubits, const std::vector<std::uint64_t>& bits) {
        // An empty map means identity, as at the top level. In nested circuits, at() throws on a
        // bit outside the map.
        const auto bit = [&](std::uint64_t b) { return bits.empty() ? b : bits.at(b); };
        for (const Node& node : c.nodes) {
            const Gate& g = node.gate;
            const GateRow& row = gate_row(g.kind);
            std::vector<std::uint64_t> q;
            // Translated to the outermost numbering once, so the code below can print q directly
            // and hand it on to nested circuits.
            for (std::uint64_t local : g.qubits) q.push_back(qubits.at(local));
            if (!g.exprs.empty()) refuse(std::string(row.name) + " with a symbolic angle", "Stim's gates take no angles");
            if (g.kind == GateKind::measure) {
                const std::uint64_t b = bit(g.clbit);
                // Record b exists already, either as a measurement or as a pad, which also refuses
                // measuring twice into one bit. A later bit is reached by padding: a first
                // measurement into bit 2 writes two pads and becomes record 2.
                if (b < records_)
                    refuse("a measurement into classical bit " + std::to_string(b) + " after record " +
                               std::to_string(records_ - 1),
                           "Stim numbers its records in the order they are made");
                while (records_ < b) pad();
                line(g.flip ? "M(" + number(*g.flip) + ")" : "M", target(q[0]));
                // Stored before the increment, so the entry is this measurement's own index.
                // Inside a repeat nothing is stored, because repeat adds the records of all rounds
                // at the end.
                if (repeat_depth_ == 0) zel_to_stim_.push_back(records_);
                ++records_;
                emit_detectors();
            } else if (g.kind == GateKind::detector) {
                flush();
                text_ += indent() + "DETECTOR" + arguments(g.params) + annotation_records(g) + "\n";
            } else if (g.kind == GateKind::observable_include) {
                flush();
                text_ += indent() + "OBSERVABLE_INCLUDE(" + std::to_string(g.value) + ")" + annotation_records(g) + "\n";
            } else if (g.kind == GateKind::reset) {
                line("R", target(q[0]));
            } else if (g.kind == GateKind::barrier) {
                line("TICK", "");
                // TICK has no targets, so without this flush two barriers in a row would merge
                // into a single TICK.
                flush();
            } else if (g.kind == GateKind::probe) {
            } else if (const auto [body, count] = repeat_body(g); body != nullptr) {
                // A repeat is tested for before composite, so it is not inlined. The outer bit of
                // its first local bit is passed on as the place where its records must start.
                repeat(*body, count, q, bit(g.clbit_map.empty() ? 0 : g.clbit_map[0]));
            } else if (g.kind == GateKind::composite) {
                std::vector<std::uint64_t> sub_bits;
                // Joins the two maps: local bit k goes through the gate's clbit_map and then
                // through this block's own. Without a clbit_map, k is used unchanged.
                for (std::uint64_t k = 0; k < g.sub->n_clbits; ++k) sub_bits.push_back(bit(g.clbit_map.empty() ? k : g.clbit_map[k]));
                block(*g.sub, q, sub_bits);
            } else if (g.kind == GateKind::if_test) {
                condition(g, q, bit);
            } else if (is_pauli_channel(g.kind)) {
                const std::string head = g.kind == GateKind::depolarize1 ? "DEPOLARIZE1"
                                         : g.kind == GateKind::depolarize2 ? "DEPOLARIZE2"
                                         : g.kind == GateKind::x_error ? "X_ERROR"
                                         : g.kind == GateKind::y_error ? "Y_ERROR"
                                         : g.kind == GateKind::z_error ? "Z_ERROR"
                                         : g.kind == GateKind::pauli_channel_1 ? "PAULI_CHANNEL_1"
                                                                               : "PAULI_CHANNEL_2";
                std::string targets;
                for (std::uint64_t x : q) targets += target(x);
                line(head + arguments(g.params), targets);
            } else if (std::string_view name = stim_text::stim_name(g.kind); !name.empty()) {
                std::string targets;
                for (std::uint64_t x : q) targets += target(x);
                line(std::string(name), targets);
            } else if (row.has(kUnitary) && !row.clifford_steps.empty()) {
                // Cliffords that Stim has no name for are spelled out as primitive steps in their
                // stored order. a and b are positions within the gate's qubits, not qubit numbers.
                for (const CliffordStep& step : row.clifford_steps) {
                    std::string targets = target(q.at(step.a));
                    // Relies on the enum placing the two-qubit primitives from cx onwards; a
                    // one-qubit primitive added after cx would gain a second target.
                    if (step.primitive >= CliffordPrimitive::cx) targets += target(q.at(step.b));
                    line(std::string(primitive_name(step.primitive)), targets);
                }
            } else if (is_channel(g.kind)) {
                // Pauli channels were handled above, so what arrives here is other noise, such as
                // amplitude_damp.
                refuse(std::string(row.name), "Stim's noise is Pauli noise");
            } else {
                refuse(std::string(row.name), "Stim's circuits are Clifford circuits");
            }
        }
    }

    // Circuit::repeat's block, written once inside REPEAT: its rounds' records follow one another, so
    // its measurements must write its bits in order, from the next record on.
    void repeat(const Circuit& body, std::uint64_t count, const std::vector<std::uint64_t>& q, std::uint64_t first) {
        while (body.n_clbits > 0 && records_ < first) pad();
        const std::uint64_t start = records_;
        // Padding has already closed a gap before the block, so a difference here means that first
        // lies behind the records made. A body without bits has no first bit to check.
        if (first != start && body.n_clbits > 0)
            refuse("a repeat whose first bit is " + std::to_string(first) + " after record " + std::to_string(start),
                   "Stim numbers its records in the order they are made");
        // Written out at the outer depth, before the block's header.
        flush();
        text_ += indent() + "REPEAT " + std::to_string(count) + " {\n";
        ++repeat_depth_;
        std::vector<std::uint64_t> local(body.n_clbits);
        // The body is written once, with the bits of its first round: they are the records from
        // start on.
        for (std::uint64_t k = 0; k < body.n_clbits; ++k) local[k] = start + k;
        block(body, q, local);
        // The first round must have made one record for each bit, because the total below
        // multiplies that number by the count.
        if (records_ - start != body.n_clbits)
            refuse("a repeated block whose measurements leave bits unwritten", "Stim's REPEAT repeats records, not pads");
        flush();
        --repeat_depth_;
        text_ += indent() + "}\n";
        // Jumps over the rounds that were not written out: a one-bit body repeated 1000 times from
        // record 1 leaves 1001 records.
        records_ = start + count * body.n_clbits;
        // The outermost repeat covers the records of those nested in it; adding them at inner
        // levels too would list them twice.
        if (repeat_depth_ == 0)
            for (std::uint64_t k = start; k < records_; ++k) zel_to_stim_.push_back(k);
    }

    std::string indent() const { return std::string(4 * repeat_depth_, ' '); }

    // Accepts a single shape: one bit compared with 1, around one Pauli on one qubit. That is
    // Stim's feedback, so an X conditioned on the latest record becomes "CX rec[-1] q".
    template <class Bit>
    void condition(const Gate& g, const std::vector<std::uint64_t>& q, const Bit& bit) {
        const Circuit& sub = *g.sub;
        const bool one_pauli = g.clbits.size() == 1 && g.value == 1 && sub.nodes.size() == 1 && q.size() == 1 &&
                               gate_row(sub.nodes[0].gate.kind).has(kPauli);
        if (!one_pauli)
            refuse("if_test", "Stim conditions only a Pauli on one measurement record (CX rec[-k] q and its kin)");
        const std::uint64_t b = bit(g.clbits[0]);
        // Also keeps the subtraction below from wrapping, since bit b is record b.
        if (b >= records_) refuse("if_test on a bit not yet measured", "Stim's records name earlier measurements");
        const GateKind pauli = sub.nodes[0].gate.kind;
        const std::string head = pauli == GateKind::x ? "CX" : pauli == GateKind::y ? "CY" : "CZ";
        // The distance is fixed when the line is queued. It stays right because a later
        // measurement has another head and flushes this line first.
        line(head, " rec[-" + std::to_string(records_ - b) + "]" + target(q[0]));
    }

    const StimProgram& program_;
    std::string text_;
    std::string pending_head_, pending_targets_;
    // Stim records made so far, pads included, and so also the index of the next one.
    std::uint64_t records_ = 0;
    // One past the highest qubit named, so 0 means none. For 8 qubits with 2 the highest named it
    // is 3, and write() adds "I 7".
    std::uint64_t highest_ = 0;
    std::size_t next_detector_ = 0;
    bool annotated_ = false;
    std::size_t repeat_depth_ = 0;
    // The Stim record of each of Zel's measurements outside REPEAT bodies, in order.
    std::vector<std::uint64_t> zel_to_stim_;
};

}  // namespace

std::string to_stim_text(const StimProgram& program) { return Writer(program).write(); }

}  // namespace zel
