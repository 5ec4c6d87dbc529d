#include "circuit/serialize.h"

#include "circuit/channel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zel {
namespace {

constexpr std::string_view kCircuitMagic = "ZELC";
constexpr std::string_view kStateMagic = "ZELS";
// n_qubits, n_clbits, name length and node count: the smallest encoded circuit.
constexpr std::uint64_t kMinCircuitBytes = 32;
// Set in the kind word of a record that carries a classical-bit map after its other fields; records
// without one keep the bytes they always had.
constexpr std::uint32_t kClbitMapFlag = std::uint32_t{1} << 31;
// Set in the kind word of a measurement with a readout flip: its probability follows the other fields.
constexpr std::uint32_t kFlipFlag = std::uint32_t{1} << 30;
// Set in the qubit-count word of a circuit made with dynamic=True. Decoded counts are far below it.
constexpr std::uint64_t kDynamicFlag = std::uint64_t{1} << 63;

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
    void expect_magic(std::string_view magic) {
        if (rest_.substr(0, magic.size()) != magic) fail(what_ + ": not " + what_ + " data");
        rest_.remove_prefix(magic.size());
        const std::uint32_t version = u32();
        if (version != kSerializationVersion)
            fail(what_ + ": unsupported version " + std::to_string(version) + " (this build reads version " +
                 std::to_string(kSerializationVersion) + ")");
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

// Every distinct snapshot reachable from the root, each after the snapshots it contains. The walk
// keeps its own stack because the builders do not bound the nesting depth.
struct SnapshotTable {
    std::vector<const Circuit*> order;
    std::vector<std::uint64_t> depth;  // levels of blocks inside each snapshot
    std::unordered_map<const Circuit*, std::uint64_t> index;
};

// Levels of blocks inside the circuit; every snapshot it contains must already be in the table.
std::uint64_t nesting_depth(const Circuit& circuit, const SnapshotTable& table) {
    std::uint64_t depth = 0;
    for (const Node& node : circuit.nodes)
        if (node.gate.kind == GateKind::composite || node.gate.kind == GateKind::if_test)
            depth = std::max(depth, table.depth[table.index.at(&*node.gate.sub)] + 1);
    return depth;
}

SnapshotTable collect_snapshots(const Circuit& root) {
    SnapshotTable table;
    std::vector<std::pair<const Circuit*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [circuit, next] = stack.back();
        if (next == circuit->nodes.size()) {
            stack.pop_back();
            if (!stack.empty()) {
                table.depth.push_back(nesting_depth(*circuit, table));
                table.index.emplace(circuit, table.order.size());
                table.order.push_back(circuit);
            }
            continue;
        }
        ++stack.back().second;
        const Gate& gate = circuit->nodes[next].gate;
        if (gate.kind != GateKind::composite && gate.kind != GateKind::if_test) continue;
        if (!gate.sub) throw std::invalid_argument("zel: cannot encode a composite block without a sub-circuit");
        if (!table.index.contains(&*gate.sub)) stack.emplace_back(&*gate.sub, 0);
    }
    return table;
}

void write_circuit(Writer& out, const Circuit& circuit, const SnapshotTable& table) {
    // Such a count could never be decoded, and its top bit would read as the flag.
    if ((circuit.n_qubits & kDynamicFlag) != 0)
        throw std::invalid_argument("zel: cannot encode a circuit of " + std::to_string(circuit.n_qubits) + " qubits");
    out.u64(circuit.n_qubits | (circuit.dynamic ? kDynamicFlag : 0));
    out.u64(circuit.n_clbits);
    out.text(circuit.name);
    out.u64(circuit.nodes.size());
    for (const Node& node : circuit.nodes) {
        const Gate& gate = node.gate;
        const bool mapped = !gate.clbit_map.empty();
        out.u32(static_cast<std::uint32_t>(gate.kind) | (mapped ? kClbitMapFlag : 0) | (gate.flip ? kFlipFlag : 0));
        out.u64(gate.qubits.size());
        for (std::uint64_t q : gate.qubits) out.u64(q);
        out.text(gate.label);
        out.u64(gate.clbit);
        out.u64(gate.params.size());
        for (double p : gate.params) out.f64(p);
        if (gate.kind == GateKind::if_test) {
            out.u64(gate.clbits.size());
            for (std::uint64_t bit : gate.clbits) out.u64(bit);
            out.u64(gate.value);
        }
        if (gate.kind == GateKind::composite || gate.kind == GateKind::if_test)
            out.u64(table.index.at(&*gate.sub));
        if (mapped) {
            out.u64(gate.clbit_map.size());
            for (std::uint64_t bit : gate.clbit_map) out.u64(bit);
        }
        if (gate.flip) out.f64(*gate.flip);
    }
}

struct DecodedSnapshot {
    std::shared_ptr<const Circuit> circuit;
    std::uint64_t depth = 0;  // levels of blocks inside it
};

struct DecodedRecord {
    Gate gate;
    std::uint64_t depth = 0;
};

// One record, checked against the shape its kind has when a builder makes it.
DecodedRecord read_record(Reader& in, const std::vector<DecodedSnapshot>& snapshots) {
    const std::uint32_t kind_word = in.u32();
    const bool mapped = (kind_word & kClbitMapFlag) != 0;
    const bool flipped = (kind_word & kFlipFlag) != 0;
    const std::uint32_t kind_value = kind_word & ~(kClbitMapFlag | kFlipFlag);
    if (!is_known_kind(kind_value)) fail(in.what() + ": unknown gate kind " + std::to_string(kind_value));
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
    const bool labelled = gate.kind == GateKind::barrier || gate.kind == GateKind::probe ||
                          gate.kind == GateKind::composite || gate.kind == GateKind::if_test;
    bool well_formed = (gate.params.size() == info.n_params || gate.kind == GateKind::kraus) &&
                       (info.n_qubits == 0 || gate.qubits.size() == info.n_qubits) &&
                       (gate.kind == GateKind::measure || gate.clbit == 0) && (labelled || gate.label.empty());
    const bool block = gate.kind == GateKind::composite || gate.kind == GateKind::if_test;
    if (gate.kind == GateKind::if_test) {
        gate.clbits.resize(in.count(8));
        for (std::uint64_t& bit : gate.clbits) bit = in.u64();
        gate.value = in.u64();
    }
    if (block) {
        const std::uint64_t index = in.u64();
        if (index >= snapshots.size()) fail(in.what() + ": a block refers to a missing sub-circuit");
        gate.sub = snapshots[index].circuit;
        record.depth = snapshots[index].depth + 1;
        well_formed = well_formed && !gate.label.empty() && gate.qubits.size() == gate.sub->n_qubits;
    }
    if (mapped) {
        gate.clbit_map.resize(in.count(8));
        for (std::uint64_t& bit : gate.clbit_map) bit = in.u64();
        // An empty map is written as no map, and only blocks have one.
        well_formed = well_formed && block && !gate.clbit_map.empty() && gate.clbit_map.size() == gate.sub->n_clbits;
    }
    if (flipped) {
        gate.flip = in.f64();
        well_formed = well_formed && gate.kind == GateKind::measure;
    }
    if (!well_formed) fail(in.what() + ": a record of kind " + std::string(info.name) + " is malformed");
    return record;
}

// The circuit and the levels of blocks inside it.
std::pair<Circuit, std::uint64_t> read_circuit(Reader& in, const std::vector<DecodedSnapshot>& snapshots) {
    const std::uint64_t qubit_word = in.u64();
    const std::uint64_t n_qubits = qubit_word & ~kDynamicFlag;
    const std::uint64_t n_clbits = in.u64();
    if (n_qubits > kMaxDecodedQubits)
        fail(in.what() + ": " + std::to_string(n_qubits) + " qubits is more than the " +
             std::to_string(kMaxDecodedQubits) + " this reader accepts");
    Circuit circuit(n_qubits, in.text(), (qubit_word & kDynamicFlag) != 0);
    // kind, qubit count, label length, clbit and parameter count: the smallest record.
    const std::uint64_t n_nodes = in.count(36);
    std::uint64_t depth = 0;
    for (std::uint64_t i = 0; i < n_nodes; ++i) {
        DecodedRecord record = read_record(in, snapshots);
        depth = std::max(depth, record.depth);
        // The builders check ranges and duplicates; measure also raises n_clbits as it does for users.
        try {
            const Gate& gate = record.gate;
            if (gate.kind == GateKind::measure) {
                circuit.measure(gate.qubits[0], gate.clbit, gate.flip);
            } else if (is_channel(gate.kind)) {
                check_channel(gate);
                circuit.add_gate(std::move(record.gate));
            } else if (gate.kind == GateKind::if_test || !gate.clbit_map.empty()) {
                circuit.add_block(std::move(record.gate));
            } else {
                circuit.add_gate(std::move(record.gate));
            }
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

}  // namespace

std::string encode_circuit(const Circuit& circuit) {
    const SnapshotTable table = collect_snapshots(circuit);
    // Refused here rather than when the bytes come back, perhaps in another process.
    if (nesting_depth(circuit, table) > kMaxBlockDepth)
        throw std::invalid_argument("zel: cannot encode blocks nested more than " + std::to_string(kMaxBlockDepth) +
                                    " levels deep");
    Writer out;
    out.raw(kCircuitMagic);
    out.u32(kSerializationVersion);
    out.u64(table.order.size());
    for (const Circuit* snapshot : table.order) write_circuit(out, *snapshot, table);
    write_circuit(out, circuit, table);
    return out.take();
}

Circuit decode_circuit(std::string_view bytes) {
    Reader in(bytes, "circuit");
    in.expect_magic(kCircuitMagic);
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
