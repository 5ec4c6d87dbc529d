/*
 * Reads Stim text into a Zel circuit. The text is parsed in full, its qubits and unrolled size are
 * counted, and the instructions are then walked in order through one Reader, which checks each and
 * appends gates, measurements, noise and annotations to the current target circuit. A running
 * count of Stim records turns rec[-k] into absolute positions, and a list of pads translates these
 * to Zel's measurements. Correlated errors are held back until their chain ends, so the parsed
 * program must outlive the reader and finish() must come last.
 */
#include "stim_text/reader.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "circuit/ops/gate_row.h"
#include "stim_text/gates.h"
#include "stim_text/syntax.h"

namespace zel {
namespace {

using stim_text::Instruction;
using stim_text::Position;
using stim_text::StimGate;
using stim_text::Target;
using stim_text::TargetKind;
using stim_text::fail;

// For text that is understood but has no Zel equivalent; malformed text goes to fail directly.
// Being noreturn, it may close an if-chain that assigns variables, as in feedback().
[[noreturn]] void refuse(const Instruction& in, const std::string& why) {
    fail(in.pos, in.name + " is not supported: " + why);
}

// Instruction names that change nothing a simulator sees.
bool is_identity(std::string_view name) { return name == "I_ERROR" || name == "II_ERROR"; }

struct Pauli {
    char letter;  // 'X', 'Y' or 'Z'
    std::uint64_t qubit;
};

// A Pauli product with its sign: factors on distinct qubits, in order of first appearance.
struct Product {
    std::vector<Pauli> factors;
    bool negative = false;
};

// Codes 1, 2 and 3 stand for X, Y and Z, and 0 for the identity. multiply() computes with them and
// flush_chain() builds channel indices from them, so the numbering must not change.
int pauli_code(char letter) { return letter == 'X' ? 1 : letter == 'Y' ? 2 : 3; }
char pauli_letter(int code) { return "IXYZ"[code]; }

// Multiplies the factors on each qubit (X·Y = iZ and its cyclic kin); a product whose phase is ±i is not
// Hermitian, so it is no observable and no rotation axis.
Product multiply(const Instruction& in, const std::vector<std::pair<Pauli, bool>>& factors) {
    // order and codes run in parallel. A qubit whose factors cancel keeps its place with code 0,
    // so a later factor on it returns to its first position.
    std::vector<std::uint64_t> order;
    std::vector<int> codes;
    int phase = 0;  // powers of i
    for (const auto& [pauli, inverted] : factors) {
        // An inverted target is a factor -1, which is i squared.
        if (inverted) phase += 2;
        auto at = std::find(order.begin(), order.end(), pauli.qubit);
        const int b = pauli_code(pauli.letter);
        if (at == order.end()) {
            order.push_back(pauli.qubit);
            codes.push_back(b);
            continue;
        }
        int& a = codes[at - order.begin()];
        if (a == 0) {
            a = b;
        } else if (a == b) {
            a = 0;
        } else {
            // a·b with a ≠ b: i^{+1} when (a, b) runs X→Y→Z cyclically, i^{-1} otherwise.
            phase += (b - a + 3) % 3 == 1 ? 1 : 3;
            // The codes add up to 6, so this is the third Pauli. X0*Y0 has a=1, b=2: the phase
            // gains 1 and the code becomes 3, Z. The odd phase is then refused, whereas
            // X0*X1*Y0*Y1 gathers phase 2 and gives -Z0*Z1.
            a = 6 - a - b;
        }
    }
    if (phase % 2 != 0) refuse(in, "the Pauli product is not Hermitian (its factors on one qubit anticommute)");
    Product product;
    product.negative = phase % 4 == 2;
    // Cancelled qubits are dropped, so the factors may be empty. on_product() can't take that, and
    // its callers must deal with the empty product first.
    for (std::size_t k = 0; k < order.size(); ++k)
        if (codes[k] != 0) product.factors.push_back({pauli_letter(codes[k]), order[k]});
    return product;
}

// The Pauli products of an MPP or SPP: factors joined by '*'.
std::vector<std::vector<std::pair<Pauli, bool>>> products_of(const Instruction& in) {
    std::vector<std::vector<std::pair<Pauli, bool>>> products;
    // True between a '*' and the next Pauli. X0*Z1 Y2 thus gives two products, {X0, Z1} and {Y2};
    // a leading, doubled or trailing '*' is an error.
    bool join = false;
    for (const Target& t : in.targets) {
        if (t.kind == TargetKind::combiner) {
            if (products.empty() || join) fail(t.pos, "'*' must stand between two Pauli targets");
            join = true;
            continue;
        }
        if (t.kind != TargetKind::pauli) fail(t.pos, in.name + " takes Pauli targets such as X0*Z1");
        if (join)
            products.back().push_back({{t.pauli, t.value}, t.inverted});
        else
            products.push_back({{{t.pauli, t.value}, t.inverted}});
        join = false;
    }
    if (join) fail(in.targets.back().pos, "'*' must stand between two Pauli targets");
    return products;
}

// Keeps the state that spans instructions: where gates go, how many records exist, which are pads,
// and the pending error chain. Records are counted in Stim's numbering throughout and converted
// only when a Zel bit or offset is written.
class Reader {
  public:
    Reader(std::uint64_t n_qubits, bool compact) : compact_(compact) {
        program_.circuit = Circuit(n_qubits);
        // Points into this object's own member, so a copied or moved Reader would still write to
        // the old one's circuit.
        target_ = &program_.circuit;
    }

    StimProgram finish() {
        // The text may end in a correlated error, which no later instruction would flush.
        flush_chain();
        // Pads at the end are never written by a measurement, so the bit count is raised to cover
        // them. The reader is spent after this, as its program is moved out.
        program_.circuit.n_clbits = std::max(program_.circuit.n_clbits, bits_);
        if (dynamic_) program_.circuit.dynamic = true;
        return std::move(program_);
    }

    /// Unrolled, or kept as one Circuit::repeat of its first round.
    void repeat(const Instruction& block, const std::function<void(const std::vector<Instruction>&)>& walk) {
        // A count of 0 walks nothing and a count of 1 walks the body once, so neither needs a
        // repeat node.
        if (!compact_ || block.repeat_count < 2) {
            for (std::uint64_t k = 0; k < block.repeat_count; ++k) walk(block.body);
            return;
        }
        // Errors pending from before the block belong to the outer circuit, so they go out before
        // target_ changes. The second flush, after the walk, likewise keeps a chain at the block's
        // end inside the body.
        flush_chain();
        Circuit body(program_.circuit.n_qubits);
        Circuit* outer = target_;
        const std::uint64_t outer_base = bit_base_, start = bits_;
        const std::vector<double> shift_before = shift_;
        target_ = &body;
        // The body numbers its bits from 0, so its first record becomes the base. Nested blocks do
        // the same, and each restores the base of the circuit around it.
        bit_base_ = start;
        walk(block.body);
        flush_chain();
        target_ = outer;
        bit_base_ = outer_base;
        // Zel's records skip pads and Stim's count them, so a repeated detector's distances back could
        // differ between rounds.
        if (!pads_.empty())
            fail(block.pos, "a REPEAT block kept as one repeat (past the unroll limit) cannot be read with MPAD or a "
                            "product that is always +1 anywhere before its end");
        // Records of one round. Inner repeats have already added all their rounds to bits_, so
        // they are included.
        const std::uint64_t m = bits_ - start;
        const std::uint64_t rounds = block.repeat_count;
        // Dividing instead of multiplying keeps the test from overflowing, and m = 0 is tested
        // first to avoid a division by zero.
        if (bits_ > kMaxStimRecords || (m != 0 && (rounds - 1) > (kMaxStimRecords - bits_) / m))
            fail(block.pos, "the circuit makes more than " + std::to_string(kMaxStimRecords) + " measurement records");
        body.n_clbits = m;
        // The later rounds, as if read: their records and coordinate shifts follow the first's.
        bits_ += (rounds - 1) * m;
        // Adds the first round's shift once for each later round. From 1 with a shift of 2 over 5
        // rounds, the first leaves 3 and this adds 4 * 2, giving 11. Entries that the body itself
        // created started from 0.
        for (std::size_t k = 0; k < shift_.size(); ++k)
            shift_[k] += static_cast<double>(rounds - 1) * (shift_[k] - (k < shift_before.size() ? shift_before[k] : 0.0));
        if (m != 0) dynamic_ = true;  // each round measures again what the one before measured
        // Covers the bits before the block in the outer circuit's own numbering: a start of 7 with
        // base 4 needs 3 bits.
        outer->n_clbits = std::max(outer->n_clbits, start - bit_base_);
        try {
            circuit().repeat(body, rounds);
        } catch (const std::invalid_argument& error) {
            fail(block.pos, std::string("REPEAT: ") + error.what());
        }
    }

    void instruction(const Instruction& in) {
        // An E also ends the chain before it, since it starts a new one; only
        // ELSE_CORRELATED_ERROR may extend a chain. Flushing first keeps the noise ahead of the
        // instruction that follows it in the text.
        if (in.name != "ELSE_CORRELATED_ERROR") flush_chain();
        try {
            dispatch(in);
        } catch (const std::out_of_range& error) {
            fail(in.pos, in.name + ": " + error.what());
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            // A message with this prefix passes through unchanged; others gain the instruction's
            // name and position.
            if (what.rfind("stim: ", 0) == 0) throw;
            fail(in.pos, in.name + ": " + what);
        }
    }

  private:
    Circuit& circuit() { return *target_; }

    // Binary search needs pads_ ascending, which holds because pad() appends the growing record
    // count.
    bool is_pad(std::uint64_t record) const { return std::binary_search(pads_.begin(), pads_.end(), record); }
    // Zel's measurements before Stim's record `record` (pads are not measurements).
    std::uint64_t zel_index(std::uint64_t record) const {
        // Subtracts the pads that come before the record: with pads {1, 3}, record 4 is Zel's
        // measurement 2.
        return record - static_cast<std::uint64_t>(std::lower_bound(pads_.begin(), pads_.end(), record) - pads_.begin());
    }

    // Acting on a qubit that was measured earlier makes the circuit dynamic. Each path that adds
    // an operation must call this, or the flag could be missed.
    void touch(std::uint64_t q) {
        if (measured_.count(q)) dynamic_ = true;
    }
    void gate(GateKind kind, std::uint64_t a) {
        touch(a);
        Gate g;
        g.kind = kind;
        g.qubits = {a};
        circuit().add_gate(std::move(g));
    }
    void gate(GateKind kind, std::uint64_t a, std::uint64_t b) {
        touch(a);
        touch(b);
        Gate g;
        g.kind = kind;
        g.qubits = {a, b};
        circuit().add_gate(std::move(g));
    }

    void expect_arguments(const Instruction& in, std::size_t low, std::size_t high) {
        const std::size_t n = in.arguments.size();
        if (n < low || n > high) {
            const std::string range = low == high ? std::to_string(low) : std::to_string(low) + " or " + std::to_string(high);
            fail(in.pos, in.name + " takes " + range + (high == 1 ? " argument" : " arguments") + ", got " + std::to_string(n));
        }
    }

    // Plain qubit targets, none inverted unless `invertible`.
    void expect_qubits(const Instruction& in, bool invertible) {
        for (const Target& t : in.targets) {
            // Tested ahead of the general check so that sweep bits get their own explanation.
            if (t.kind == TargetKind::sweep)
                refuse(in, "sweep bits have no Zel counterpart (Zel samples every shot of one fixed circuit)");
            if (t.kind != TargetKind::qubit) fail(t.pos, in.name + " takes qubit targets");
            if (t.inverted && !invertible) fail(t.pos, in.name + " cannot invert its targets");
        }
    }

    void expect_pairs(const Instruction& in) {
        // The callers read targets two at a time, so an odd count must stop here before an index
        // runs past the end.
        if (in.targets.size() % 2 != 0)
            fail(in.pos, in.name + " acts on pairs of targets, got " + std::to_string(in.targets.size()));
    }

    std::uint64_t record(const Target& t) {
        if (t.kind != TargetKind::record) fail(t.pos, "expected a measurement record rec[-k]");
        if (t.value > bits_)
            fail(t.pos, "rec[-" + std::to_string(t.value) + "] reaches before the first measurement (" +
                            std::to_string(bits_) + " so far)");
        // With 5 records so far, rec[-2] is record 3. Pads count here, as they do in Stim.
        return bits_ - t.value;
    }

    // Rotates each factor onto Z, gathers the parity onto the last factor's qubit, runs `at_last` there, and
    // undoes both: the conjugation by which a Z operation on one qubit becomes one on the product.
    void on_product(const Product& product, const std::function<void(std::uint64_t)>& at_last) {
        // The product must have at least one factor, and its qubits must be distinct, which
        // multiply() ensures. For X0*Y1*Z2 this emits H 0, S_DAG 1, H 1, CX 0 2, CX 1 2, then
        // at_last(2), then the inverse gates.
        const auto& f = product.factors;
        for (const Pauli& p : f) {
            if (p.letter == 'X') gate(GateKind::h, p.qubit);
            if (p.letter == 'Y') {
                gate(GateKind::sdg, p.qubit);
                gate(GateKind::h, p.qubit);
            }
        }
        const std::uint64_t last = f.back().qubit;
        for (std::size_t k = 0; k + 1 < f.size(); ++k) gate(GateKind::cx, f[k].qubit, last);
        at_last(last);
        // Runs from the second-to-last factor down to 0. Testing before the decrement keeps the
        // unsigned index from wrapping, and a single factor gives no CX.
        for (std::size_t k = f.size() - 1; k-- > 0;) gate(GateKind::cx, f[k].qubit, last);
        for (const Pauli& p : f) {
            if (p.letter == 'X') gate(GateKind::h, p.qubit);
            if (p.letter == 'Y') {
                gate(GateKind::h, p.qubit);
                gate(GateKind::s, p.qubit);
            }
        }
    }

    // A record that is always 0: a classical bit never written. It adds nothing to a parity, so the
    // annotations leave it out and count their records among Zel's measurements.
    void pad() { pads_.push_back(bits_++); }

    // The records of a DETECTOR or OBSERVABLE_INCLUDE as Zel's annotations take them: negative offsets
    // among Zel's measurements, pads left out.
    std::vector<std::int64_t> annotation_records(const Instruction& in) {
        std::vector<std::int64_t> back;
        // Both ends are converted, so offsets skip pads. With 3 records and a pad at 1, rec[-1]
        // gives 2 - 1, offset -1, and rec[-3] gives offset -2; rec[-2] is left out.
        const std::uint64_t now = zel_index(bits_);
        for (const Target& t : in.targets) {
            if (t.kind == TargetKind::pauli)
                refuse(in, "a Pauli target in an observable needs the error frame at that point, and Zel's "
                           "observables are parities of measurement records");
            const std::uint64_t r = record(t);
            if (is_pad(r)) continue;
            back.push_back(static_cast<std::int64_t>(zel_index(r)) - static_cast<std::int64_t>(now));
        }
        return back;
    }

    void measure_z(std::uint64_t q, bool inverted, double flip) {
        // X before and after flips the recorded result but leaves the qubit as a plain measurement
        // would.
        if (inverted) gate(GateKind::x, q);
        // Must come before q enters measured_, so that a first measurement doesn't count as a
        // repeated one. The closing X comes after, so an inverted target does set the dynamic
        // flag.
        touch(q);
        // The record number is made relative to the circuit being read, whose bit 0 is record
        // bit_base_.
        circuit().measure(q, bits_ - bit_base_, flip > 0.0 ? std::optional<double>(flip) : std::nullopt);
        ++bits_;
        measured_.insert(q);
        if (inverted) gate(GateKind::x, q);
    }

    void measure_product(const Instruction& in, const Product& product, double flip) {
        if (product.factors.empty()) {
            // The identity: its value is known without touching the state.
            if (product.negative || flip > 0.0)
                refuse(in, "a product of factors that cancel to -1, or with a flip probability, is a classical bit "
                           "that is not 0, and Zel has no such bit");
            pad();
            return;
        }
        // A negative product is measured by inverting the result on the last qubit.
        on_product(product, [&](std::uint64_t last) { measure_z(last, product.negative, flip); });
    }

    void prepare(char basis, std::uint64_t q) {
        dynamic_ = true;
        // The reset gives |0>; H turns it into the X state, and S after H into the Y state. The
        // order matters, as S alone would leave |0> as it is.
        circuit().reset(q);
        if (basis != 'Z') gate(GateKind::h, q);
        if (basis == 'Y') gate(GateKind::s, q);
    }

    // p lists X, Y, Z for one qubit. For two it has 15 entries, at index 4*a + b - 1 with a the
    // code on the first qubit.
    void pauli_noise(const std::vector<std::uint64_t>& qubits, const std::vector<double>& p) {
        for (std::uint64_t q : qubits) touch(q);
        if (qubits.size() == 1)
            circuit().pauli_channel_1(qubits[0], p[0], p[1], p[2]);
        else
            circuit().pauli_channel_2(qubits[0], qubits[1], p);
    }

    // A chain of E and ELSE_CORRELATED_ERROR: at most one of its products happens, the k-th with
    // probability p_k·∏_{j<k}(1 − p_j).
    void flush_chain() {
        if (chain_.empty()) return;
        std::vector<const Instruction*> chain;
        // Takes the pending instructions out at once, so the chain is empty for whatever comes
        // next. The pointers refer to the parsed program and aren't owned.
        chain.swap(chain_);
        const Instruction& head = *chain.front();
        std::vector<Product> products;
        std::vector<std::uint64_t> qubits;
        for (const Instruction* in : chain) {
            std::vector<std::pair<Pauli, bool>> factors;
            for (const Target& t : in->targets) {
                if (t.kind != TargetKind::pauli || t.inverted) fail(t.pos, in->name + " takes Pauli targets such as X0 Z1");
                factors.push_back({{t.pauli, t.value}, false});
            }
            products.push_back(multiply(*in, factors));
            // Gathers the qubits of the whole chain, in order of first appearance; that order
            // fixes which one is first in the channel.
            for (const Pauli& p : products.back().factors)
                if (std::find(qubits.begin(), qubits.end(), p.qubit) == qubits.end()) qubits.push_back(p.qubit);
        }
        // More than two qubits work only for a lone product, because a single Z error can be
        // conjugated onto it. The product's sign doesn't matter for an error, being a global
        // phase.
        if (chain.size() == 1 && qubits.size() > 2) {
            // One product on many qubits: a Z error conjugated onto it.
            const double p = head.arguments[0];
            on_product(products[0], [&](std::uint64_t last) { pauli_noise({last}, {0.0, 0.0, p}); });
            return;
        }
        if (qubits.size() > 2)
            refuse(*chain.back(), "a chain of correlated errors over more than two qubits (" + std::to_string(qubits.size()) +
                                      ") has no Zel channel: Zel's general Pauli channels act on one or two qubits");
        if (qubits.empty()) return;
        std::vector<double> outcome(qubits.size() == 1 ? 3 : 15, 0.0);
        double none = 1.0;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const double p = chain[k]->arguments[0];
            int code = 0;
            for (const Pauli& f : products[k].factors) {
                const auto at = std::find(qubits.begin(), qubits.end(), f.qubit) - qubits.begin();
                // With two qubits the first takes the high digit. X on the first and Z on the
                // second give 1 * 4 + 3 = 7, so outcome[6].
                code += pauli_code(f.letter) << (at == 0 && qubits.size() == 2 ? 2 : 0);
            }
            if (code != 0) outcome[code - 1] += p * none;
            // Holds the chance that no earlier product happened: 0.1 followed by 0.2 gives
            // outcomes 0.1 and 0.2 * 0.9 = 0.18, leaving 0.72. A product that cancels to the
            // identity adds no outcome but still uses up its share.
            none *= 1.0 - p;
        }
        pauli_noise(qubits, outcome);
    }

    void feedback(const Instruction& in, const StimGate& g, const Target& a, const Target& b) {
        // (the side whose Z controls, the Pauli on the other side)
        int side;
        GateKind pauli;
        if (g.name == "CX" || g.name == "CNOT" || g.name == "ZCX") side = 0, pauli = GateKind::x;
        else if (g.name == "CY" || g.name == "ZCY") side = 0, pauli = GateKind::y;
        else if (g.name == "CZ" || g.name == "ZCZ") side = a.kind == TargetKind::record ? 0 : 1, pauli = GateKind::z;
        else if (g.name == "XCZ") side = 1, pauli = GateKind::x;
        else if (g.name == "YCZ") side = 1, pauli = GateKind::y;
        else refuse(in, "only a Pauli controlled by one measurement record is a Zel classical condition");
        const Target& control = side == 0 ? a : b;
        const Target& target = side == 0 ? b : a;
        if (control.kind == TargetKind::sweep || target.kind == TargetKind::sweep)
            refuse(in, "sweep bits have no Zel counterpart (Zel samples every shot of one fixed circuit)");
        if (control.kind != TargetKind::record || target.kind != TargetKind::qubit)
            refuse(in, "a measurement record can only be the control of a Pauli on a qubit");
        const std::uint64_t bit = record(control);
        // The body has no number for bits before its own first, and subtracting the base would
        // wrap around.
        if (bit < bit_base_)
            refuse(in, "in a REPEAT block kept as one repeat, a Pauli can only be controlled by a record of its own round");
        Circuit& sub = pauli == GateKind::x ? feedback_x_ : pauli == GateKind::y ? feedback_y_ : feedback_z_;
        // Each one-gate circuit is built on first use and then kept. It acts on its qubit 0, which
        // if_test maps to the target.
        if (sub.nodes.size() == 0) {
            sub = Circuit(1);
            Gate one;
            one.kind = pauli;
            one.qubits = {0};
            sub.add_gate(std::move(one));
        }
        dynamic_ = true;
        touch(target.value);
        circuit().if_test({bit - bit_base_}, 1, sub, {target.value}, "");
    }

    void unitary(const Instruction& in, const StimGate& g) {
        if (!in.arguments.empty()) fail(in.pos, in.name + " takes no arguments");
        if (g.width == 2) expect_pairs(in);
        for (std::size_t i = 0; i < in.targets.size(); i += g.width) {
            const Target& a = in.targets[i];
            const Target* b = g.width == 2 ? &in.targets[i + 1] : nullptr;
            for (const Target* t : {&a, b}) {
                if (!t) continue;
                if (t->kind == TargetKind::qubit && t->inverted) fail(t->pos, in.name + " cannot invert its targets");
                if (t->kind == TargetKind::pauli || t->kind == TargetKind::combiner) fail(t->pos, in.name + " takes qubit targets");
            }
            // One instruction may mix pairs, as in CX rec[-1] 0 1 2: the first becomes a condition
            // and the second a gate.
            if (a.kind != TargetKind::qubit || (b && b->kind != TargetKind::qubit)) {
                if (!b) {
                    if (a.kind == TargetKind::sweep)
                        refuse(in, "sweep bits have no Zel counterpart (Zel samples every shot of one fixed circuit)");
                    fail(a.pos, in.name + " takes qubit targets");
                }
                feedback(in, g, a, *b);
                continue;
            }
            for (const stim_text::ZelStep& step : g.steps) {
                const std::uint64_t qa = step.a == 0 ? a.value : b->value;
                // The kind decides how many qubits are used. Looking at step.b wouldn't do, since
                // it is 0 for one-qubit steps as well as for steps that end on the first target.
                if (gate_row(step.kind).n_qubits == 2)
                    gate(step.kind, qa, step.b == 0 ? a.value : b->value);
                else
                    gate(step.kind, qa);
            }
        }
    }

    void dispatch(const Instruction& in) {
        const std::string& name = in.name;
        if (const StimGate* g = stim_text::find_stim_gate(name)) return unitary(in, *g);
        if (name == "TICK") {
            if (!in.targets.empty() || !in.arguments.empty()) fail(in.pos, "TICK takes no targets or arguments");
            circuit().barrier("");
            return;
        }
        if (is_identity(name)) return;
        if (name == "QUBIT_COORDS") {
            expect_qubits(in, false);
            for (const Target& t : in.targets) program_.qubit_coords[t.value] = shifted(in.arguments);
            return;
        }
        if (name == "SHIFT_COORDS") {
            if (!in.targets.empty()) fail(in.pos, "SHIFT_COORDS takes no targets");
            // Only ever grows, so a shorter SHIFT_COORDS leaves the later coordinates' shifts
            // alone.
            if (shift_.size() < in.arguments.size()) shift_.resize(in.arguments.size(), 0.0);
            for (std::size_t k = 0; k < in.arguments.size(); ++k) shift_[k] += in.arguments[k];
            return;
        }
        if (name == "DETECTOR") {
            circuit().detector(annotation_records(in), shifted(in.arguments));
            return;
        }
        if (name == "OBSERVABLE_INCLUDE") {
            expect_arguments(in, 1, 1);
            const double index = in.arguments[0];
            // Written as a negation so that NaN is rejected too, and done before the cast, which
            // needs a value in range.
            if (!(index >= 0 && index < 1e6 && index == std::floor(index)))
                fail(in.pos, "the observable index must be a non-negative integer");
            const auto k = static_cast<std::size_t>(index);
            circuit().observable_include(k, annotation_records(in));
            return;
        }
        if (name == "MPAD") {
            expect_arguments(in, 0, 1);
            for (const Target& t : in.targets) {
                if (t.kind != TargetKind::qubit || t.inverted || t.value > 1) fail(t.pos, "MPAD takes the values 0 and 1");
                if (t.value == 1 || (!in.arguments.empty() && in.arguments[0] > 0.0))
                    refuse(in, "a padding record of 1, or one with a flip probability, is a classical bit that is not 0, "
                               "and Zel has no such bit (a bit never written reads 0, which is MPAD 0)");
                pad();
            }
            return;
        }
        const bool measure = name == "M" || name == "MZ" || name == "MX" || name == "MY";
        const bool measure_reset = name == "MR" || name == "MRZ" || name == "MRX" || name == "MRY";
        const bool reset = name == "R" || name == "RZ" || name == "RX" || name == "RY";
        if (measure || measure_reset || reset) {
            expect_arguments(in, 0, reset ? 0 : 1);
            expect_qubits(in, !reset);
            // M, R and MR have no basis letter and mean Z; otherwise the last letter is the basis,
            // so MRX gives X.
            const char basis = name.size() > 1 && name.back() != 'R' ? name.back() : 'Z';
            const double flip = in.arguments.empty() ? 0.0 : in.arguments[0];
            for (const Target& t : in.targets) {
                // Each target is measured before it is reset, as the reset destroys the value.
                // Going through multiply() turns an inverted target into a negative product.
                if (!reset) measure_product(in, multiply(in, {{{basis, t.value}, t.inverted}}), flip);
                if (!measure) prepare(basis, t.value);
            }
            return;
        }
        if (name == "MPP" || name == "MXX" || name == "MYY" || name == "MZZ") {
            expect_arguments(in, 0, 1);
            const double flip = in.arguments.empty() ? 0.0 : in.arguments[0];
            std::vector<std::vector<std::pair<Pauli, bool>>> products;
            if (name == "MPP") {
                products = products_of(in);
            } else {
                expect_qubits(in, true);
                expect_pairs(in);
                for (std::size_t i = 0; i < in.targets.size(); i += 2)
                    products.push_back({{{name[1], in.targets[i].value}, in.targets[i].inverted},
                                        {{name[1], in.targets[i + 1].value}, in.targets[i + 1].inverted}});
            }
            for (const auto& factors : products) measure_product(in, multiply(in, factors), flip);
            return;
        }
        if (name == "SPP" || name == "SPP_DAG") {
            expect_arguments(in, 0, 0);
            for (const auto& factors : products_of(in)) {
                const Product product = multiply(in, factors);
                if (product.factors.empty()) continue;  // a global phase
                // Up to a global phase, the root of -P is the inverse root of P, so a minus sign
                // swaps S and S_DAG: SPP !Z0 emits S_DAG, and SPP_DAG !Z0 emits S.
                const bool dagger = (name == "SPP_DAG") != product.negative;
                on_product(product, [&](std::uint64_t last) { gate(dagger ? GateKind::sdg : GateKind::s, last); });
            }
            return;
        }
        if (name == "X_ERROR" || name == "Y_ERROR" || name == "Z_ERROR" || name == "DEPOLARIZE1") {
            expect_arguments(in, 1, 1);
            expect_qubits(in, false);
            const double p = in.arguments[0];
            for (const Target& t : in.targets) {
                touch(t.value);
                if (name == "X_ERROR") circuit().x_error(t.value, p);
                if (name == "Y_ERROR") circuit().y_error(t.value, p);
                if (name == "Z_ERROR") circuit().z_error(t.value, p);
                if (name == "DEPOLARIZE1") circuit().depolarize1(t.value, p);
            }
            return;
        }
        if (name == "PAULI_CHANNEL_1") {
            expect_arguments(in, 3, 3);
            expect_qubits(in, false);
            for (const Target& t : in.targets) pauli_noise({t.value}, in.arguments);
            return;
        }
        if (name == "PAULI_CHANNEL_2" || name == "DEPOLARIZE2") {
            const bool depolarize = name == "DEPOLARIZE2";
            expect_arguments(in, depolarize ? 1 : 15, depolarize ? 1 : 15);
            expect_qubits(in, false);
            expect_pairs(in);
            for (std::size_t i = 0; i < in.targets.size(); i += 2) {
                const std::uint64_t a = in.targets[i].value, b = in.targets[i + 1].value;
                touch(a);
                touch(b);
                if (depolarize)
                    circuit().depolarize2(a, b, in.arguments[0]);
                else
                    circuit().pauli_channel_2(a, b, in.arguments);
            }
            return;
        }
        if (name == "E" || name == "CORRELATED_ERROR" || name == "ELSE_CORRELATED_ERROR") {
            expect_arguments(in, 1, 1);
            const double p = in.arguments[0];
            if (!(p >= 0.0 && p <= 1.0)) fail(in.pos, in.name + ": the probability must be in [0, 1]");
            if (name == "ELSE_CORRELATED_ERROR" && chain_.empty())
                fail(in.pos, "ELSE_CORRELATED_ERROR must follow E or another ELSE_CORRELATED_ERROR");
            // Nothing is emitted yet; flush_chain() reads the targets later through this address.
            // The argument count and range are checked here, so it can use arguments[0] directly.
            chain_.push_back(&in);
            return;
        }
        if (name == "HERALDED_ERASE" || name == "HERALDED_PAULI_CHANNEL_1")
            refuse(in, "its herald is a measurement record written by the noise, and Zel's channels write no "
                       "classical bits");
        if (name == "REPEAT") fail(in.pos, "REPEAT needs a count and a block");
        fail(in.pos, "unknown instruction " + in.name);
    }

    std::vector<double> shifted(const std::vector<double>& coords) const {
        std::vector<double> result = coords;
        // The result keeps the length of coords: (1, 2, 3) with shift (0, 0, 5) gives (1, 2, 8),
        // while (1, 2) stays as it is.
        for (std::size_t k = 0; k < result.size() && k < shift_.size(); ++k) result[k] += shift_[k];
        return result;
    }

    StimProgram program_;
    // Stim records so far, with pads and all rounds of a kept repeat included.
    std::uint64_t bits_ = 0;
    // The Stim records that are pads, ascending.
    std::vector<std::uint64_t> pads_;
    bool compact_;
    // The circuit being read into (a repeat's block while its first round is read), and the Stim record
    // of that circuit's classical bit 0.
    Circuit* target_ = nullptr;
    std::uint64_t bit_base_ = 0;
    bool dynamic_ = false;
    // Qubits measured at least once. A reset doesn't remove them, and repeat bodies share the set
    // with the circuit around them.
    std::unordered_set<std::uint64_t> measured_;
    std::vector<double> shift_;
    std::vector<const Instruction*> chain_;
    Circuit feedback_x_, feedback_y_, feedback_z_;
};

// Each instruction counts its targets (at least one), and TICK, a barrier across every qubit, counts
// the qubits; stops counting past the cap.
std::uint64_t unrolled_targets(const std::vector<Instruction>& block, std::uint64_t n_qubits, std::uint64_t cap) {
    std::uint64_t total = 0;
    for (const Instruction& in : block) {
        if (in.name == "REPEAT") {
            const std::uint64_t body = unrolled_targets(in.body, n_qubits, cap);
            // Stops before the product can overflow. With cap 10 and a body of 3, 11 / 3 = 3, so a
            // count of 4 returns 11 while a count of 3 adds 9. Past the cap, the result says only
            // that the limit was exceeded.
            if (body != 0 && in.repeat_count > (cap + 1) / body) return cap + 1;
            total += body * in.repeat_count;
        } else {
            total += std::max<std::uint64_t>(1, in.name == "TICK" ? n_qubits : in.targets.size());
        }
        if (total > cap) return total;
    }
    return total;
}

std::uint64_t qubit_count(const std::vector<Instruction>& block) {
    std::uint64_t n = 0;
    for (const Instruction& in : block) {
        n = std::max(n, qubit_count(in.body));
        for (const Target& t : in.targets)
            if (t.kind == TargetKind::qubit || t.kind == TargetKind::pauli) {
                // MPAD's targets are the values 0 and 1, not qubits, and must not enlarge the
                // circuit.
                if (in.name == "MPAD") continue;
                n = std::max(n, t.value + 1);
            }
    }
    return n;
}

void walk(Reader& reader, const std::vector<Instruction>& block) {
    for (const Instruction& in : block) {
        if (in.name == "REPEAT")
            reader.repeat(in, [&](const std::vector<Instruction>& body) { walk(reader, body); });
        else
            reader.instruction(in);
    }
}

}  // namespace

StimProgram from_stim_text(std::string_view text, std::uint64_t unroll_limit) {
    const std::vector<Instruction> program = stim_text::parse(text);
    const std::uint64_t n_qubits = qubit_count(program);
    // The choice is made once for the whole program: past the limit, each REPEAT with a count of 2
    // or more is kept, even a small one.
    Reader reader(n_qubits, unrolled_targets(program, n_qubits, unroll_limit) > unroll_limit);
    walk(reader, program);
    return reader.finish();
}

}  // namespace zel
