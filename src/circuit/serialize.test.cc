#include "circuit/serialize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "circuit/compare.h"

namespace zel {
namespace {

// Every kind of record, angles with NaN and both zeros, nested blocks sharing one snapshot, and a
// measurement inside a block.
Circuit every_kind() {
    Circuit inner(2, "inner");
    inner.cx(0, 1);
    inner.measure(1, 5);
    inner.probe("");
    Circuit middle(3, "");
    middle.append(inner, {2, 0}, "");
    middle.append(inner, {0, 1}, "again");
    middle.u(1, std::nan(""), -0.0, 0.0);

    Circuit c(4, "every \u03c8 kind");
    c.h(0);
    c.x(1);
    c.y(2);
    c.z(3);
    c.s(0);
    c.sdg(1);
    c.t(2);
    c.tdg(3);
    c.rx(0, 0.1);
    c.ry(1, -0.0);
    c.rz(2, std::numeric_limits<double>::infinity());
    c.u(3, 1, 2, 3);
    c.ch(0, 1);
    c.cx(1, 2);
    c.cy(2, 3);
    c.cz(3, 0);
    c.crx(0, 2, 0.5);
    c.cry(1, 3, -std::nan(""));
    c.crz(2, 0, 1e-300);
    c.cu(3, 1, 0.1, 0.2, 0.3);
    c.cp(0, 3, -1.5);
    c.swap(1, 2);
    c.ccx(0, 1, 2);
    c.cswap(3, 2, 1);
    c.measure(2, 9);
    c.barrier("all");
    c.barrier({3, 1}, "");
    c.probe("p");
    c.append(middle, {3, 0, 2}, "");
    c.append(middle, {1, 2, 3}, "m");
    c.append(Circuit(0), {}, "empty");
    c.measure_all();
    return c;
}

// The invariants that every builder keeps, checked through the public fields only.
void expect_well_formed(const Circuit& c) {
    std::vector<std::vector<std::uint64_t>> wires(c.n_qubits);
    for (std::uint64_t i = 0; i < c.nodes.size(); ++i) {
        const Gate& g = c.nodes[i].gate;
        for (std::size_t a = 0; a < g.qubits.size(); ++a) {
            ASSERT_LT(g.qubits[a], c.n_qubits);
            for (std::size_t b = a + 1; b < g.qubits.size(); ++b) ASSERT_NE(g.qubits[a], g.qubits[b]);
            wires[g.qubits[a]].push_back(i);
        }
        if (g.kind == GateKind::measure) {
            ASSERT_LT(g.clbit, c.n_clbits);
        }
        if (g.kind == GateKind::composite) {
            ASSERT_TRUE(g.sub);
            ASSERT_EQ(g.qubits.size(), g.sub->n_qubits);
            expect_well_formed(*g.sub);
        }
    }
    for (std::uint64_t q = 0; q < c.n_qubits; ++q) ASSERT_EQ(c.wire(q), wires[q]);
}

TEST(serialize, round_trip_keeps_every_record_and_shares_snapshots) {
    const Circuit c = every_kind();
    const std::string bytes = encode_circuit(c);
    const Circuit back = decode_circuit(bytes);
    EXPECT_TRUE(same_structure(c, back));
    expect_well_formed(back);
    EXPECT_EQ(encode_circuit(back), bytes);
    EXPECT_EQ(back.n_clbits, c.n_clbits);
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        EXPECT_EQ(back.nodes[i].preds, c.nodes[i].preds);
        EXPECT_EQ(back.succs(i), c.succs(i));
    }
    // Each append copies its sub-circuit, but the copies of `middle` share their blocks of `inner`.
    const Gate& first = back.nodes[back.nodes.size() - 7].gate;
    const Gate& second = back.nodes[back.nodes.size() - 6].gate;
    ASSERT_EQ(first.kind, GateKind::composite);
    ASSERT_EQ(c.nodes[c.nodes.size() - 7].gate.sub->nodes[0].gate.sub,
              c.nodes[c.nodes.size() - 6].gate.sub->nodes[0].gate.sub);
    EXPECT_NE(first.sub, second.sub);
    EXPECT_EQ(first.sub->nodes[0].gate.sub, second.sub->nodes[0].gate.sub);
    EXPECT_NE(first.sub->nodes[0].gate.sub, first.sub->nodes[1].gate.sub);
    EXPECT_TRUE(std::signbit(back.nodes[9].gate.params[0]));
}

TEST(serialize, n_clbits_beyond_the_measurements_survives) {
    Circuit c = every_kind().decompose();
    c.n_clbits += 7;
    EXPECT_EQ(decode_circuit(encode_circuit(c)).n_clbits, c.n_clbits);
}

void expect_refused(std::string_view bytes) {
    try {
        Circuit c = decode_circuit(bytes);
        ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string_view(e.what()).substr(0, 20), "zel: cannot decode c");
    }
}

TEST(serialize, every_truncation_is_refused) {
    const std::string bytes = encode_circuit(every_kind());
    for (std::size_t n = 0; n < bytes.size(); ++n) expect_refused(bytes.substr(0, n));
    expect_refused(bytes + '\0');
}

TEST(serialize, flipped_bits_are_refused_or_give_a_well_formed_circuit) {
    const std::string bytes = encode_circuit(every_kind());
    for (std::size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
        std::string flipped = bytes;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        try {
            expect_well_formed(decode_circuit(flipped));
        } catch (const std::invalid_argument&) {
        }
    }
    std::mt19937 rng(7);
    for (int trial = 0; trial < 2000; ++trial) {
        std::string garbled = bytes;
        for (int k = 0; k < 4; ++k) garbled[rng() % garbled.size()] = static_cast<char>(rng());
        try {
            expect_well_formed(decode_circuit(garbled));
        } catch (const std::invalid_argument&) {
        }
    }
}

TEST(serialize, foreign_and_versioned_headers) {
    std::string bytes = encode_circuit(Circuit(1));
    bytes[4] = 3;
    try {
        decode_circuit(bytes);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "zel: cannot decode circuit: unsupported version 3 (this build reads version 1 and 2)");
    }
    expect_refused(encode_state(State(1)));
    EXPECT_THROW(decode_state(encode_circuit(Circuit(1))), std::invalid_argument);
}

// Hand-made inputs that no encoder writes: each must be refused by a check, not by luck.
std::string header(std::uint64_t n_snapshots) {
    std::string b = "ZELC";
    auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(kSerializationVersion, 4);
    put(n_snapshots, 8);
    return b;
}

struct Bytes {
    std::string b;
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Bytes& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Bytes& text(std::string_view s) {
        u64(s.size());
        b.append(s);
        return *this;
    }
    // n_qubits, n_clbits, name, node count
    Bytes& circuit(std::uint64_t n, std::uint64_t clbits, std::uint64_t nodes) {
        return u64(n).u64(clbits).text("").u64(nodes);
    }
    // kind, qubits, label, clbit, params
    Bytes& record(std::uint32_t kind, std::vector<std::uint64_t> qubits, std::string_view label = "",
                  std::uint64_t clbit = 0, std::vector<double> params = {}) {
        u32(kind).u64(qubits.size());
        for (auto q : qubits) u64(q);
        text(label).u64(clbit).u64(params.size());
        for (double p : params) u64(std::bit_cast<std::uint64_t>(p));
        return *this;
    }
};

TEST(serialize, malformed_records_are_refused) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown kind", header(0) + Bytes().circuit(2, 0, 1).record(28, {0}).b},
        {"qubit out of range", header(0) + Bytes().circuit(2, 0, 1).record(0, {2}).b},
        {"repeated qubit", header(0) + Bytes().circuit(2, 0, 1).record(13, {1, 1}).b},
        {"wrong operand count", header(0) + Bytes().circuit(3, 0, 1).record(13, {0, 1, 2}).b},
        {"missing angle", header(0) + Bytes().circuit(1, 0, 1).record(8, {0}).b},
        {"label on a gate", header(0) + Bytes().circuit(1, 0, 1).record(0, {0}, "x").b},
        {"clbit on a gate", header(0) + Bytes().circuit(1, 0, 1).record(0, {0}, "", 3).b},
        {"largest clbit", header(0) + Bytes().circuit(1, 0, 1).record(24, {0}, "", ~std::uint64_t{0}).b},
        {"clbits below a measure", header(0) + Bytes().circuit(1, 2, 1).record(24, {0}, "", 2).b},
        {"huge qubit count", header(0) + Bytes().circuit(std::uint64_t{1} << 40, 0, 0).b},
        {"huge node count", header(0) + Bytes().circuit(1, 0, std::uint64_t{1} << 60).b},
        {"huge snapshot count", header(std::uint64_t{1} << 61) + Bytes().circuit(1, 0, 0).b},
        {"missing snapshot", header(0) + Bytes().circuit(1, 0, 1).record(26, {0}, "b").u64(0).b},
        {"block of the wrong width",
         header(1) + Bytes().circuit(2, 0, 0).circuit(1, 0, 1).record(26, {0}, "b").u64(0).b},
        {"unlabelled block", header(1) + Bytes().circuit(1, 0, 0).circuit(1, 0, 1).record(26, {0}, "").u64(0).b},
        {"name not UTF-8", header(0) + Bytes().u64(1).u64(0).text("\xc3").u64(0).b},
        {"label not UTF-8", header(0) + Bytes().circuit(1, 0, 1).record(25, {0}, "\xed\xa0\x80").b},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        expect_refused(bytes);
    }
    // The same hand-made bytes, made well formed, decode.
    EXPECT_EQ(decode_circuit(header(0) + Bytes().circuit(1, 3, 1).record(24, {0}, "", 2).b).n_clbits, 3u);
}

TEST(serialize, nesting_depth_is_bounded) {
    auto nested = [](std::uint64_t levels) {
        std::string b = header(levels);
        Bytes body;
        body.circuit(1, 0, 0);
        for (std::uint64_t i = 1; i < levels; ++i) body.circuit(1, 0, 1).record(26, {0}, "b").u64(i - 1);
        body.circuit(1, 0, 1).record(26, {0}, "b").u64(levels - 1);
        return b + body.b;
    };
    EXPECT_NO_THROW(decode_circuit(nested(kMaxBlockDepth)));
    expect_refused(nested(kMaxBlockDepth + 1));

    // The innermost snapshot of a chain, lifted to the top by decompose, is shared by a shallow
    // and a deep path; the deep one counts.
    Circuit chain(1, "c");
    chain.h(0);
    for (std::uint64_t level = 1; level < kMaxBlockDepth; ++level) {
        Circuit next(1);
        next.append(chain, {0}, "b");
        chain = next;
    }
    Circuit lifted = chain;
    for (std::uint64_t level = 2; level < kMaxBlockDepth; ++level) lifted = lifted.decompose();
    Circuit both(1);
    both.append(lifted, {0}, "");
    both.append(chain, {0}, "");
    const Circuit back = decode_circuit(encode_circuit(both));
    EXPECT_TRUE(same_structure(back, both));
    const Circuit* bottom = back.nodes[1].gate.sub.get();
    while (bottom->nodes[0].gate.kind == GateKind::composite) bottom = bottom->nodes[0].gate.sub.get();
    EXPECT_EQ(back.nodes[0].gate.sub->nodes[0].gate.sub.get(), bottom);
    Circuit deeper(1);
    deeper.append(both, {0}, "");
    EXPECT_THROW(encode_circuit(deeper), std::invalid_argument);
}

TEST(serialize, state_round_trip_is_bit_exact) {
    State s(3);
    s[0] = {-0.0, std::nan("")};
    s[5] = {std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::infinity()};
    const std::string bytes = encode_state(s);
    const State back = decode_state(bytes);
    ASSERT_EQ(back.size(), s.size());
    EXPECT_EQ(encode_state(back), bytes);
    EXPECT_EQ(std::memcmp(back.amplitudes.data(), s.amplitudes.data(), 16 * s.size()), 0);
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_THROW(decode_state(bytes.substr(0, n)), std::invalid_argument);
    EXPECT_THROW(decode_state(bytes + "x"), std::invalid_argument);
    std::string three = encode_state(State(0));
    three[8] = 3;
    three.append(32, '\0');
    EXPECT_THROW(decode_state(three), std::invalid_argument);
}

}  // namespace
}  // namespace zel
