#include "circuit/serialize.h"

#include "circuit/channel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zel {
namespace {

constexpr std::string_view kCircuitMagic = "ZELC";
constexpr std::string_view kStateMagic = "ZELS";
// n_qubits, n_clbits, name length and node count: the smallest encoded circuit.
constexpr std::uint64_t kMinCircuitBytes = 32;

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("zel: cannot decode " + what); }

class Writer {
  public:
    void raw(std::string_view bytes) { out_.append(bytes); }
    void u32(std::uint32_t value) { little_endian(value, 4); }
    void u64(std::uint64_t value) { little_endian(value, 8); }
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    void text(std::string_view value) {
        u64(value.size());
        raw(value);
    }
    std::string take() { return std::move(out_); }

  private:
    void little_endian(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    std::string out_;
};

class Reader {
  public:
    Reader(std::string_view bytes, std::string what) : rest_(bytes), what_(std::move(what)) {}

    std::string_view raw(std::uint64_t count) {
        if (count > rest_.size()) truncated();
        std::string_view bytes = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return bytes;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(4)); }
    std::uint64_t u64() { return little_endian(8); }
    double f64() { return std::bit_cast<double>(u64()); }
    std::string text() {
        std::string value(raw(u64()));
        if (!valid_utf8(value)) fail(what_ + ": a text is not UTF-8");
        return value;
    }
    /// A count of items that take at least `item_bytes` each, refused before anything is allocated
    /// for it when the input cannot hold that many.
    std::uint64_t count(std::uint64_t item_bytes) {
        const std::uint64_t n = u64();
        if (n > rest_.size() / item_bytes) truncated();
        return n;
    }
    /// The version, one this build reads.
    std::uint32_t expect_magic(std::string_view magic) {
        if (rest_.substr(0, magic.size()) != magic) fail(what_ + ": not " + what_ + " data");
        rest_.remove_prefix(magic.size());
        const std::uint32_t version = u32();
        if (version < 1 || version > kSerializationVersion)
            fail(what_ + ": unsupported version " + std::to_string(version) + " (this build reads versions 1 to " +
                 std::to_string(kSerializationVersion) + ")");
        return version;
    }
    void expect_end() const {
        if (!rest_.empty()) fail(what_ + ": " + std::to_string(rest_.size()) + " unexpected trailing bytes");
    }
    const std::string& what() const { return what_; }

  private:
    [[noreturn]] void truncated() const { fail(what_ + ": the data is truncated"); }

    std::uint64_t little_endian(int bytes) {
        std::string_view b = raw(static_cast<std::uint64_t>(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(b[i])} << (8 * i);
        return value;
    }

    static bool valid_utf8(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
            if (len == 0 || i + len > s.size()) return false;
            std::uint32_t code = len == 1 ? c : c & (0x7f >> len);
            for (std::size_t k = 1; k < len; ++k) {
                const auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xc0) != 0x80) return false;
                code = (code << 6) | (cc & 0x3f);
            }
            // Overlong forms, surrogates and values past U+10FFFF.
            static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < kSmallest[len] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
            i += len;
        }
        return true;
    }

    std::string_view rest_;
    std::string what_;
};

// Version 2 stores each distinct node chunk once, so snapshots that share nodes (copies, and every
// self-append) share them in the bytes too. Items come in dependency order, each after the items it
// refers to: a chunk after its predecessor and the sub-circuits of its blocks, a circuit after its
// last chunk. The root is the last item.
// A parameter_order item (the names, when they are not in order of first appearance) comes right before
// the circuit it belongs to; circuits in that order write none, so their bytes are as before.
enum class ItemTag : std::uint32_t { chunk = 0, circuit = 1, parameter_order = 2 };

// The fields a version 2 record may add, as (tag, length, bytes).
enum class FieldTag : std::uint32_t {
    condition = 1,  // if_test: bit count, the bits, the value
    clbit_map = 2,  // composite and if_test: entry count, the entries
    matrix = 3,     // unitary: the entries, row-major, real part first
    expressions = 4,  // symbolic angles: one expression per angle
    flip = 5,         // measure: the readout error's probability
    flip_one = 6,     // measure: p(0|1) of an asymmetric readout error, `flip` being p(1|0)
};

// Set in the qubit-count word of a circuit made with dynamic=True. Decoded counts are far below it.
constexpr std::uint64_t kDynamicFlag = std::uint64_t{1} << 63;

bool is_block(GateKind kind) { return kind == GateKind::composite || kind == GateKind::if_test; }

void write_bits(Writer& field, const std::vector<std::uint64_t>& bits) {
    field.u64(bits.size());
    for (std::uint64_t bit : bits) field.u64(bit);
}

const NodeChunk* last_nonempty(const NodeChunk* chunk) {
    while (chunk && chunk->nodes.empty()) chunk = chunk->prev.get();
    return chunk;
}

// The record fields defined so far: (tag, byte length, bytes) after the fixed part of a record.

void write_expression(Writer& out, const AngleExpr& e) {
    out.u64(e.names.size());
    for (const std::string& name : e.names) out.text(name);
    out.u64(e.steps.size());
    for (const AngleExpr::Step& step : e.steps) {
        out.u32(static_cast<std::uint32_t>(step.op));
        out.f64(step.value);
        out.u32(step.name);
    }
}

AngleExpr read_expression(Reader& in) {
    AngleExpr e;
    e.names.resize(in.count(9));
    for (std::string& name : e.names) {
        name = in.text();
        if (name.empty()) fail(in.what() + ": a parameter name is empty");
    }
    e.steps.resize(in.count(16));
    for (AngleExpr::Step& step : e.steps) {
        const std::uint32_t op = in.u32();
        if (op > static_cast<std::uint32_t>(AngleExpr::Op::negate)) fail(in.what() + ": unknown expression step");
        step.op = static_cast<AngleExpr::Op>(op);
        step.value = in.f64();
        step.name = in.u32();
        if (step.op == AngleExpr::Op::parameter && step.name >= e.names.size())
            fail(in.what() + ": an expression names a missing parameter");
    }
    // A program that is not one affine value, or names that no builder accepts, fail here instead of
    // when the expression is evaluated or quoted.
    try {
        check_expression(e);
    } catch (const std::invalid_argument&) {
        fail(in.what() + ": a parameter expression is malformed");
    }
    return e;
}

void write_record(Writer& out, const Gate& gate, std::uint64_t sub_item) {
    out.u32(static_cast<std::uint32_t>(gate.kind));
    out.u64(gate.qubits.size());
    for (std::uint64_t q : gate.qubits) out.u64(q);
    out.text(gate.label);
    out.u64(gate.clbit);
    out.u64(gate.params.size());
    for (double p : gate.params) out.f64(p);
    if (is_block(gate.kind)) out.u64(sub_item);
    std::vector<std::pair<FieldTag, std::string>> fields;
    if (gate.kind == GateKind::if_test) {
        Writer field;
        write_bits(field, gate.clbits);
        field.u64(gate.value);
        fields.emplace_back(FieldTag::condition, field.take());
    }
    if (!gate.clbit_map.empty()) {
        Writer field;
        write_bits(field, gate.clbit_map);
        fields.emplace_back(FieldTag::clbit_map, field.take());
    }
    if (gate.kind == GateKind::unitary) {
        Writer field;
        field.u64(gate.matrix.size());
        for (const std::complex<double>& entry : gate.matrix) {
            field.f64(entry.real());
            field.f64(entry.imag());
        }
        fields.emplace_back(FieldTag::matrix, field.take());
    }
    if (!gate.exprs.empty()) {
        Writer field;
        field.u64(gate.exprs.size());
        for (const AngleExpr& e : gate.exprs) write_expression(field, e);
        fields.emplace_back(FieldTag::expressions, field.take());
    }
    if (gate.flip) {
        Writer field;
        field.f64(*gate.flip);
        fields.emplace_back(FieldTag::flip, field.take());
    }
    if (gate.flip_one) {
        Writer field;
        field.f64(*gate.flip_one);
        fields.emplace_back(FieldTag::flip_one, field.take());
    }
    out.u32(static_cast<std::uint32_t>(fields.size()));
    for (auto& [tag, bytes] : fields) {
        out.u32(static_cast<std::uint32_t>(tag));
        out.text(bytes);
    }
}

}  // namespace

std::string encode_record(const Gate& gate) {
    Writer out;
    write_record(out, gate, 0);
    return out.take();
}

namespace {

class ItemWriter {
  public:
    explicit ItemWriter(Writer& out) : out_(out) {}

    // Post-order walk with its own stack: blocks nest, and chunks chain, far deeper than the C++ stack.
    void write(const Circuit& root) {
        struct Frame {
            const NodeChunk* chunk;  // null for a circuit
            const Circuit* circuit;
            std::size_t next = 0;
            std::uint64_t depth = 0;
        };
        std::vector<Frame> stack{{nullptr, &root}};
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const NodeChunk* chunk_dependency = nullptr;
            const Circuit* circuit_dependency = nullptr;
            if (frame.chunk) {
                if (frame.next == 0) {
                    chunk_dependency = last_nonempty(frame.chunk->prev.get());
                } else if (frame.next <= frame.chunk->nodes.size()) {
                    const Gate& gate = frame.chunk->nodes[frame.next - 1].gate;
                    if (is_block(gate.kind)) {
                        if (!gate.sub)
                            throw std::invalid_argument("zel: cannot encode a composite block without a sub-circuit");
                        circuit_dependency = gate.sub.get();
                    }
                } else {
                    write_chunk(*frame.chunk);
                    stack.pop_back();
                    continue;
                }
            } else if (frame.next == 0) {
                chunk_dependency = last_nonempty(frame.circuit->nodes.last_chunk());
            } else {
                write_circuit(*frame.circuit);
                stack.pop_back();
                continue;
            }
            ++frame.next;
            if (chunk_dependency && !chunks_.contains(chunk_dependency)) stack.push_back({chunk_dependency, nullptr});
            if (circuit_dependency && !circuits_.contains(circuit_dependency))
                stack.push_back({nullptr, circuit_dependency});
        }
    }

    std::uint64_t item_count() const { return items_; }

  private:
    struct Written {
        std::uint64_t item;
        std::uint64_t depth;  // levels of blocks inside
    };

    void write_chunk(const NodeChunk& chunk) {
        const NodeChunk* prev = last_nonempty(chunk.prev.get());
        std::uint64_t depth = prev ? chunks_.at(prev).depth : 0;
        out_.u32(static_cast<std::uint32_t>(ItemTag::chunk));
        out_.u64(prev ? chunks_.at(prev).item + 1 : 0);
        out_.u64(chunk.nodes.size());
        for (const Node& node : chunk.nodes) {
            std::uint64_t sub_item = 0;
            if (is_block(node.gate.kind)) {
                const Written& sub = circuits_.at(node.gate.sub.get());
                sub_item = sub.item;
                depth = std::max(depth, sub.depth + 1);
            }
            write_record(out_, node.gate, sub_item);
        }
        // Refused here rather than when the bytes come back, perhaps in another process.
        if (depth > kMaxBlockDepth)
            throw std::invalid_argument("zel: cannot encode blocks nested more than " +
                                        std::to_string(kMaxBlockDepth) + " levels deep");
        chunks_.emplace(&chunk, Written{items_++, depth});
    }

    void write_circuit(const Circuit& circuit) {
        const NodeChunk* last = last_nonempty(circuit.nodes.last_chunk());
        if (!circuit.parameters().empty()) {
            // The order the records alone give, which the reader rebuilds.
            const Circuit natural = Circuit::with_nodes(circuit.n_qubits, circuit.n_clbits, {}, circuit.nodes);
            if (natural.parameters() != circuit.parameters()) {
                out_.u32(static_cast<std::uint32_t>(ItemTag::parameter_order));
                out_.u64(circuit.parameters().size());
                for (const std::string& name : circuit.parameters()) out_.text(name);
                ++items_;
            }
        }
        out_.u32(static_cast<std::uint32_t>(ItemTag::circuit));
        // Such a count could never be decoded, and its top bit would read as the flag.
        if ((circuit.n_qubits & kDynamicFlag) != 0)
            throw std::invalid_argument("zel: cannot encode a circuit of " + std::to_string(circuit.n_qubits) +
                                        " qubits");
        out_.u64(circuit.n_qubits | (circuit.dynamic ? kDynamicFlag : 0));
        out_.u64(circuit.n_clbits);
        out_.text(circuit.name);
        out_.u64(last ? chunks_.at(last).item + 1 : 0);
        circuits_.emplace(&circuit, Written{items_++, last ? chunks_.at(last).depth : 0});
    }

    Writer& out_;
    std::uint64_t items_ = 0;
    std::unordered_map<const NodeChunk*, Written> chunks_;
    std::unordered_map<const Circuit*, Written> circuits_;
};

struct DecodedSnapshot {
    std::shared_ptr<const Circuit> circuit;
    std::uint64_t depth = 0;  // levels of blocks inside it
};

struct DecodedRecord {
    Gate gate;
    std::uint64_t depth = 0;
};

// One record, checked against the shape its kind has when a builder makes it. `sub_at` maps the
// index a block stores to its decoded sub-circuit, or null.
template <class SubAt>
DecodedRecord read_record(Reader& in, std::uint32_t version, const SubAt& sub_at) {
    const std::uint32_t kind_value = in.u32();
    if (!is_known_kind(kind_value) || gate_info(static_cast<GateKind>(kind_value)).name == "?")
        fail(in.what() + ": unknown gate kind " + std::to_string(kind_value));
    if (is_channel(static_cast<GateKind>(kind_value)) && version < 2)
        fail(in.what() + ": a noise channel in version 1");
    DecodedRecord record;
    Gate& gate = record.gate;
    gate.kind = static_cast<GateKind>(kind_value);
    gate.qubits.resize(in.count(8));
    for (std::uint64_t& q : gate.qubits) q = in.u64();
    gate.label = in.text();
    gate.clbit = in.u64();
    gate.params.resize(in.count(8));
    for (double& p : gate.params) p = in.f64();

    const GateInfo& info = gate_info(gate.kind);
    const bool labelled = gate.kind == GateKind::barrier || gate.kind == GateKind::probe || is_block(gate.kind);
    bool well_formed = (gate.params.size() == info.n_params || gate.kind == GateKind::kraus) &&
                       (info.n_qubits == 0 || gate.qubits.size() == info.n_qubits) &&
                       (gate.kind == GateKind::measure || gate.clbit == 0) && (labelled || gate.label.empty());
    if (gate.kind == GateKind::if_test && version < 2) fail(in.what() + ": a record of kind if_test in version 1");
    if (is_block(gate.kind)) {
        const DecodedSnapshot* sub = sub_at(in.u64());
        if (!sub) fail(in.what() + ": a block refers to a missing sub-circuit");
        gate.sub = sub->circuit;
        record.depth = sub->depth + 1;
        well_formed = well_formed && !gate.label.empty() && gate.qubits.size() == gate.sub->n_qubits;
    }
    if (version >= 2) {
        // Fields added later come as (tag, length, bytes), so that a record gains one without a new
        // layout; a reader refuses the tags it does not know, and each tag comes once, in order.
        const std::uint32_t n_fields = in.u32();
        std::uint32_t last_tag = 0;
        for (std::uint32_t i = 0; i < n_fields; ++i) {
            const std::uint32_t tag = in.u32();
            if (tag <= last_tag || tag > static_cast<std::uint32_t>(FieldTag::flip_one))
                fail(in.what() + ": a record has a field this build does not know");
            last_tag = tag;
            Reader field(in.raw(in.count(1)), in.what());
            auto bits = [&](std::vector<std::uint64_t>& out) {
                out.resize(field.count(8));
                for (std::uint64_t& bit : out) bit = field.u64();
            };
            if (tag == static_cast<std::uint32_t>(FieldTag::condition)) {
                bits(gate.clbits);
                gate.value = field.u64();
            } else if (tag == static_cast<std::uint32_t>(FieldTag::clbit_map)) {
                bits(gate.clbit_map);
            } else if (tag == static_cast<std::uint32_t>(FieldTag::flip)) {
                gate.flip = field.f64();
                well_formed = well_formed && gate.kind == GateKind::measure && *gate.flip >= 0.0 && *gate.flip <= 1.0;
            } else if (tag == static_cast<std::uint32_t>(FieldTag::flip_one)) {
                gate.flip_one = field.f64();
                // Only after a flip, and never equal to it: a symmetric error has one form.
                well_formed = well_formed && gate.flip && *gate.flip_one >= 0.0 && *gate.flip_one <= 1.0 &&
                              *gate.flip_one != *gate.flip;
            } else if (tag == static_cast<std::uint32_t>(FieldTag::expressions)) {
                gate.exprs.resize(field.count(16));
                for (AngleExpr& e : gate.exprs) e = read_expression(field);
                well_formed = well_formed && gate.exprs.size() == gate.params.size();
            } else {
                gate.matrix.resize(field.count(16));
                for (std::complex<double>& entry : gate.matrix) {
                    const double re = field.f64();
                    entry = {re, field.f64()};
                }
            }
            field.expect_end();
        }
        // Each field belongs to the kinds that have it; an empty map is written as no map.
        well_formed = well_formed && (gate.kind == GateKind::if_test) == !gate.clbits.empty() &&
                      (gate.clbit_map.empty() || (is_block(gate.kind) && gate.sub &&
                                                  gate.clbit_map.size() == gate.sub->n_clbits));
    }
    if (is_channel(gate.kind)) {
        try {
            check_channel(gate);
        } catch (const std::invalid_argument&) {
            well_formed = false;
        }
    }
    if (gate.kind == GateKind::mcx) well_formed = well_formed && gate.qubits.size() >= 2;
    if (gate.kind != GateKind::unitary) well_formed = well_formed && gate.matrix.empty();
    if (gate.kind == GateKind::unitary) {
        try {
            check_unitary_matrix(gate.matrix, gate.qubits.size());
        } catch (const std::invalid_argument&) {
            well_formed = false;
        }
    }
    if (!well_formed) fail(in.what() + ": a record of kind " + std::string(info.name) + " is malformed");
    return record;
}

// The circuit and the levels of blocks inside it.
std::pair<Circuit, std::uint64_t> read_circuit(Reader& in, const std::vector<DecodedSnapshot>& snapshots) {
    const std::uint64_t n_qubits = in.u64();
    const std::uint64_t n_clbits = in.u64();
    if (n_qubits > kMaxDecodedQubits)
        fail(in.what() + ": " + std::to_string(n_qubits) + " qubits is more than the " +
             std::to_string(kMaxDecodedQubits) + " this reader accepts");
    Circuit circuit(n_qubits, in.text());
    // kind, qubit count, label length, clbit and parameter count: the smallest record.
    const std::uint64_t n_nodes = in.count(36);
    std::uint64_t depth = 0;
    for (std::uint64_t i = 0; i < n_nodes; ++i) {
        DecodedRecord record = read_record(in, 1, [&](std::uint64_t index) {
            return index < snapshots.size() ? &snapshots[index] : nullptr;
        });
        depth = std::max(depth, record.depth);
        // The builders check ranges and duplicates; measure also raises n_clbits as it does for users.
        try {
            if (record.gate.kind == GateKind::measure)
                circuit.measure(record.gate.qubits[0], record.gate.clbit);
            else
                circuit.add_gate(std::move(record.gate));
        } catch (const std::logic_error& e) {
            fail(in.what() + ": " + e.what());
        }
    }
    if (depth > kMaxBlockDepth)
        fail(in.what() + ": blocks are nested more than " + std::to_string(kMaxBlockDepth) + " levels deep");
    if (n_clbits < circuit.n_clbits) fail(in.what() + ": the classical-bit count does not cover the measurements");
    circuit.n_clbits = n_clbits;
    return {std::move(circuit), depth};
}


// What version 2 knows about a decoded chunk and everything before it.
struct DecodedChunk {
    std::shared_ptr<NodeChunk> chunk;  // its preds are filled in once every chunk is read
    std::uint64_t qubits_used = 0;     // largest qubit + 1
    std::uint64_t clbits_used = 0;     // largest measured clbit + 1
    std::uint64_t depth = 0;           // levels of blocks inside
    std::int64_t prev = -1;
};

// What the builders refuse in the classical bits of a block: repeated or unusable bits, a condition
// of no bits or of more than 64, a value wider than its bits.
bool bad_classical_bits(const Gate& gate) {
    auto bad = [](std::vector<std::uint64_t> bits) {
        std::sort(bits.begin(), bits.end());
        return std::adjacent_find(bits.begin(), bits.end()) != bits.end() ||
               (!bits.empty() && bits.back() == ~std::uint64_t{0});
    };
    if (gate.kind == GateKind::if_test &&
        (gate.clbits.empty() || gate.clbits.size() > 64 ||
         (gate.clbits.size() < 64 && (gate.value >> gate.clbits.size()) != 0) || bad(gate.clbits)))
        return true;
    return bad(gate.clbit_map);
}

bool has_repeated_qubit(std::vector<std::uint64_t> qubits) {
    std::sort(qubits.begin(), qubits.end());
    return std::adjacent_find(qubits.begin(), qubits.end()) != qubits.end();
}

// preds of every node: the last earlier node on each operand, each once, in first-met order, as
// Circuit::append_node links them. Chunks form a tree through `prev`; one frontier walks it depth
// first and is rolled back on the way up, so each chunk is linked once.
void link_preds(std::vector<DecodedChunk>& chunks) {
    constexpr std::size_t kWideRecord = 16;
    std::vector<std::vector<std::size_t>> children(chunks.size());
    std::vector<std::size_t> stack;
    for (std::size_t i = chunks.size(); i-- > 0;) {
        if (chunks[i].prev < 0) stack.push_back(i);
        else children[static_cast<std::size_t>(chunks[i].prev)].push_back(i);
    }
    std::unordered_map<std::uint64_t, std::uint64_t> frontier;       // qubit -> node index + 1
    std::vector<std::pair<std::uint64_t, std::uint64_t>> undo;       // (qubit, old entry or 0)
    std::vector<std::size_t> undo_marks(chunks.size());
    constexpr std::size_t kLeave = std::size_t{1} << 63;
    while (!stack.empty()) {
        const std::size_t top = stack.back();
        stack.pop_back();
        if (top & kLeave) {
            const std::size_t mark = undo_marks[top & ~kLeave];
            while (undo.size() > mark) {
                auto [qubit, old] = undo.back();
                undo.pop_back();
                if (old == 0) frontier.erase(qubit);
                else frontier[qubit] = old;
            }
            continue;
        }
        undo_marks[top] = undo.size();
        NodeChunk& chunk = *chunks[top].chunk;
        std::uint64_t index = chunk.start;
        for (Node& node : chunk.nodes) {
            // A set for records on many qubits (a barrier over a register), so a record costs its size.
            const bool wide = node.gate.qubits.size() > kWideRecord;
            std::unordered_set<std::uint64_t> known;
            for (std::uint64_t q : node.gate.qubits) {
                auto it = frontier.find(q);
                if (it == frontier.end()) continue;
                const std::uint64_t p = it->second - 1;
                const bool met = wide ? !known.insert(p).second
                                      : std::find(node.preds.begin(), node.preds.end(), p) != node.preds.end();
                if (!met) node.preds.push_back(p);
            }
            ++index;
            for (std::uint64_t q : node.gate.qubits) {
                auto [it, added] = frontier.try_emplace(q, index);
                undo.emplace_back(q, added ? 0 : it->second);
                it->second = index;
            }
        }
        stack.push_back(top | kLeave);
        for (std::size_t child : children[top]) stack.push_back(child);
    }
}

Circuit decode_items(Reader& in) {
    // tag, then the smallest circuit item: counts, name length, chunk.
    // (A parameter order of one name takes 21 bytes: tag, count, name.)
    const std::uint64_t n_items = in.count(4 + 17);
    if (n_items == 0) fail(in.what() + ": there is no circuit");
    std::vector<DecodedChunk> chunks;
    std::vector<DecodedSnapshot> circuits;
    std::vector<std::int64_t> chunk_of_item, circuit_of_item;  // -1 when the item is the other kind
    auto earlier = [](const std::vector<std::int64_t>& of_item, std::uint64_t reference) -> std::int64_t {
        // `reference` is an item index + 1; 0 means none.
        return reference == 0 || reference > of_item.size() ? -1 : of_item[reference - 1];
    };
    std::optional<std::vector<std::string>> order;  // for the next circuit
    for (std::uint64_t item = 0; item < n_items; ++item) {
        const std::uint32_t tag = in.u32();
        if (tag == static_cast<std::uint32_t>(ItemTag::parameter_order)) {
            if (order) fail(in.what() + ": two parameter orders for one circuit");
            const std::uint64_t n_names = in.count(9);
            std::vector<std::string> names;
            for (std::uint64_t k = 0; k < n_names; ++k) names.push_back(in.text());
            order = std::move(names);
            chunk_of_item.push_back(-1);
            circuit_of_item.push_back(-1);
        } else if (tag == static_cast<std::uint32_t>(ItemTag::chunk)) {
            if (order) fail(in.what() + ": a parameter order is not followed by its circuit");
            DecodedChunk decoded;
            const std::uint64_t prev_reference = in.u64();
            decoded.prev = earlier(chunk_of_item, prev_reference);
            if (prev_reference != 0 && decoded.prev < 0) fail(in.what() + ": a chunk follows a missing chunk");
            if (decoded.prev >= 0) {
                const DecodedChunk& prev = chunks[static_cast<std::size_t>(decoded.prev)];
                decoded.qubits_used = prev.qubits_used;
                decoded.clbits_used = prev.clbits_used;
                decoded.depth = prev.depth;
            }
            // kind, qubit count, label length, clbit, parameter count, field count: the smallest record.
            const std::uint64_t n_records = in.count(40);
            if (n_records == 0) fail(in.what() + ": a chunk is empty");
            std::vector<Node> nodes(n_records);
            for (Node& node : nodes) {
                DecodedRecord record = read_record(in, 2, [&](std::uint64_t reference) -> const DecodedSnapshot* {
                    const std::int64_t index = earlier(circuit_of_item, reference + 1);
                    return index < 0 ? nullptr : &circuits[static_cast<std::size_t>(index)];
                });
                const Gate& gate = record.gate;
                if (has_repeated_qubit(gate.qubits)) fail(in.what() + ": a record acts on a qubit twice");
                // An index of 2^64 - 1 would wrap the count it implies to zero and pass every bound.
                for (std::uint64_t q : gate.qubits) {
                    if (q >= kMaxDecodedQubits) fail(in.what() + ": a qubit index is out of range");
                    decoded.qubits_used = std::max(decoded.qubits_used, q + 1);
                }
                const auto use_clbit = [&](std::uint64_t bit) {
                    if (bit == ~std::uint64_t{0}) fail(in.what() + ": a classical bit is out of range");
                    decoded.clbits_used = std::max(decoded.clbits_used, bit + 1);
                };
                if (gate.kind == GateKind::measure) use_clbit(gate.clbit);
                if (bad_classical_bits(gate)) fail(in.what() + ": a block's classical bits are malformed");
                for (std::uint64_t bit : gate.clbits) use_clbit(bit);
                for (std::uint64_t bit : gate.clbit_map) use_clbit(bit);
                decoded.depth = std::max(decoded.depth, record.depth);
                node.gate = std::move(record.gate);
            }
            if (decoded.depth > kMaxBlockDepth)
                fail(in.what() + ": blocks are nested more than " + std::to_string(kMaxBlockDepth) + " levels deep");
            decoded.chunk = make_chunk(
                decoded.prev < 0 ? nullptr : chunks[static_cast<std::size_t>(decoded.prev)].chunk, std::move(nodes));
            chunk_of_item.push_back(static_cast<std::int64_t>(chunks.size()));
            circuit_of_item.push_back(-1);
            chunks.push_back(std::move(decoded));
        } else if (tag == static_cast<std::uint32_t>(ItemTag::circuit)) {
            const std::uint64_t qubit_word = in.u64();
            const std::uint64_t n_qubits = qubit_word & ~kDynamicFlag;
            const std::uint64_t n_clbits = in.u64();
            std::string name = in.text();
            const std::uint64_t chunk_reference = in.u64();
            const std::int64_t index = earlier(chunk_of_item, chunk_reference);
            if (chunk_reference != 0 && index < 0) fail(in.what() + ": a circuit refers to a missing chunk");
            const DecodedChunk* last = index < 0 ? nullptr : &chunks[static_cast<std::size_t>(index)];
            if (n_qubits > kMaxDecodedQubits)
                fail(in.what() + ": " + std::to_string(n_qubits) + " qubits is more than the " +
                     std::to_string(kMaxDecodedQubits) + " this reader accepts");
            if (last && last->qubits_used > n_qubits) fail(in.what() + ": a qubit index is out of range");
            if (last && last->clbits_used > n_clbits)
                fail(in.what() + ": the classical-bit count does not cover the measurements");
            Circuit circuit = Circuit::with_nodes(n_qubits, n_clbits, std::move(name),
                                                  NodeList::ending_with(last ? last->chunk : nullptr),
                                                  (qubit_word & kDynamicFlag) != 0);
            if (order) {
                try {
                    circuit.order_parameters(*order);
                } catch (const std::invalid_argument&) {
                    fail(in.what() + ": a parameter order does not match its circuit's parameters");
                }
                order.reset();
            }
            chunk_of_item.push_back(-1);
            circuit_of_item.push_back(static_cast<std::int64_t>(circuits.size()));
            circuits.push_back({std::make_shared<const Circuit>(std::move(circuit)), last ? last->depth : 0});
        } else {
            fail(in.what() + ": unknown item " + std::to_string(tag));
        }
    }
    if (order || circuit_of_item.back() < 0) fail(in.what() + ": the last item is not a circuit");
    link_preds(chunks);
    // The root leaves the table: its value, not a shared snapshot, goes to the caller.
    Circuit root = *circuits.back().circuit;
    return root;
}

}  // namespace

std::string encode_circuit(const Circuit& circuit) {
    Writer items;
    ItemWriter writer(items);
    writer.write(circuit);
    Writer out;
    out.raw(kCircuitMagic);
    out.u32(kSerializationVersion);
    out.u64(writer.item_count());
    out.raw(items.take());
    return out.take();
}

Circuit decode_circuit(std::string_view bytes) {
    Reader in(bytes, "circuit");
    if (in.expect_magic(kCircuitMagic) >= 2) {
        Circuit root = decode_items(in);
        in.expect_end();
        return root;
    }
    // Version 1: every distinct snapshot whole, then the root, rebuilt through the builders.
    const std::uint64_t n_snapshots = in.count(kMinCircuitBytes);
    std::vector<DecodedSnapshot> snapshots;
    snapshots.reserve(n_snapshots);
    for (std::uint64_t i = 0; i < n_snapshots; ++i) {
        auto [snapshot, depth] = read_circuit(in, snapshots);
        snapshots.push_back({std::make_shared<const Circuit>(std::move(snapshot)), depth});
    }
    Circuit root = read_circuit(in, snapshots).first;
    in.expect_end();
    return root;
}

std::string encode_state(const State& state) {
    Writer out;
    out.raw(kStateMagic);
    out.u32(kSerializationVersion);
    out.u64(state.size());
    std::string bytes = out.take();
    const std::size_t header = bytes.size();
    bytes.resize(header + 16 * state.size());
    char* dst = bytes.data() + header;
    if constexpr (std::endian::native == std::endian::little) {
        if (state.size() > 0) std::memcpy(dst, state.amplitudes.data(), 16 * state.size());
    } else {
        for (const std::complex<double>& a : state.amplitudes) {
            for (double part : {a.real(), a.imag()}) {
                const auto bits = std::bit_cast<std::uint64_t>(part);
                for (int i = 0; i < 8; ++i) *dst++ = static_cast<char>((bits >> (8 * i)) & 0xff);
            }
        }
    }
    return bytes;
}

State decode_state(std::string_view bytes) {
    Reader in(bytes, "state");
    in.expect_magic(kStateMagic);
    const std::uint64_t size = in.count(16);
    if (size == 0 || (size & (size - 1)) != 0) fail("state: " + std::to_string(size) + " is not a power of two");
    State state;
    state.amplitudes.resize(size);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(state.amplitudes.data(), in.raw(16 * size).data(), 16 * size);
    } else {
        for (std::complex<double>& a : state.amplitudes) {
            const double re = in.f64();
            const double im = in.f64();
            a = {re, im};
        }
    }
    in.expect_end();
    return state;
}

}  // namespace zel
