/*
 * Exercises the byte encoding of circuits and states in both directions. Circuits made with the
 * ordinary builders are encoded, decoded and encoded again, and the results are compared by
 * structure, by bytes and by which sub-circuits or nodes share an address. Damaged input comes
 * from cutting or flipping real encodings, and from two small byte writers, one for version 1 and
 * one for version 2, that can express records no builder makes. Refusals go mostly through one
 * helper that also checks the start of the message, while randomly damaged input may decode as
 * long as the result keeps the builders' invariants.
 */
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

using Ids = std::vector<std::uint64_t>;

// Every kind of record, angles with NaN and both zeros, nested blocks sharing one snapshot, and a
// measurement inside a block.
Circuit every_kind() {
    Circuit inner(2, "inner");
    inner.cx(0, 1);
    inner.measure(1, 5);
    inner.probe("");
    Circuit middle(3, "");
    // Each append takes its own snapshot of `inner`, so `middle` holds two distinct sub-circuits
    // with equal contents. The round-trip test relies on that difference surviving.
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
    // This is node 9, counting from h as node 0. The round-trip test looks up its negative zero by
    // that index, so a gate inserted above must move the index too.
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
    c.sx(0);
    c.sxdg(1);
    c.p(2, -0.0);
    c.rxx(0, 1, 0.25);
    c.ryy(1, 2, 0.5);
    c.rzz(2, 3, 0.75);
    c.rzx(3, 0, 1.0);
    c.iswap(0, 2);
    c.ecr(1, 3);
    c.ccz(0, 1, 3);
    c.mcx({3, 1, 2}, 0);
    // One zero of the matrix is negative. If its sign were lost in decoding, the second encoding
    // would no longer match the first byte for byte.
    c.unitary({{0.0, 0.0}, {0.0, -1.0}, {0.0, 1.0}, {-0.0, 0.0}}, {2});
    c.measure(2, 9);
    c.barrier("all");
    c.barrier({3, 1}, "");
    c.probe("p");
    // The three appends and the four measurements of measure_all are the last seven nodes. The
    // round-trip test finds the two blocks of `middle` at size - 7 and size - 6, so records added
    // after this point shift them.
    c.append(middle, {3, 0, 2}, "");
    c.append(middle, {1, 2, 3}, "m");
    // A block on no qubits, which checks that an empty operand list and an empty node list
    // survive.
    c.append(Circuit(0), {}, "empty");
    c.measure_all();
    return c;
}

// The invariants that every builder keeps, checked through the public fields only.
void expect_well_formed(const Circuit& c) {
    // Rebuilds each qubit's list of node indices from the records alone, in node order, to compare
    // with what the circuit reports at the end. With h(0), cx(0, 1) the lists are {0, 1} for qubit
    // 0 and {1} for qubit 1.
    std::vector<std::vector<std::uint64_t>> wires(c.n_qubits);
    for (std::uint64_t i = 0; i < c.nodes.size(); ++i) {
        const Gate& g = c.nodes[i].gate;
        for (std::size_t a = 0; a < g.qubits.size(); ++a) {
            // Must come before the index into `wires` below: a qubit out of range would write
            // outside the vector. ASSERT leaves the function at once, where EXPECT would carry on.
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
            // A fatal failure in the nested call ends only that call. The outer one goes on, but
            // the test is already marked as failed.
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
    // Equal bytes say more than equal structure: a snapshot stored twice instead of shared would
    // lengthen the second encoding.
    EXPECT_EQ(encode_circuit(back), bytes);
    EXPECT_EQ(back.n_clbits, c.n_clbits);
    // Links between nodes are compared separately, so a decoder that kept the records but joined
    // them wrongly would be caught.
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        EXPECT_EQ(back.nodes[i].preds, c.nodes[i].preds);
        EXPECT_EQ(back.succs(i), c.succs(i));
    }
    // Each append copies its sub-circuit, but the copies of `middle` share their blocks of `inner`.
    const Gate& first = back.nodes[back.nodes.size() - 7].gate;
    const Gate& second = back.nodes[back.nodes.size() - 6].gate;
    ASSERT_EQ(first.kind, GateKind::composite);
    // Confirms that the sharing exists in the source circuit. Without it the matching check on the
    // decoded circuit would prove nothing about the decoder.
    ASSERT_EQ(c.nodes[c.nodes.size() - 7].gate.sub->nodes[0].gate.sub,
              c.nodes[c.nodes.size() - 6].gate.sub->nodes[0].gate.sub);
    EXPECT_NE(first.sub, second.sub);
    EXPECT_EQ(first.sub->nodes[0].gate.sub, second.sub->nodes[0].gate.sub);
    EXPECT_NE(first.sub->nodes[0].gate.sub, first.sub->nodes[1].gate.sub);
    // Negative zero compares equal to zero, so only the sign bit shows whether it was kept.
    EXPECT_TRUE(std::signbit(back.nodes[9].gate.params[0]));
}

TEST(serialize, n_clbits_beyond_the_measurements_survives) {
    Circuit c = every_kind().decompose();
    // The count now exceeds what the measurements need, so a decoder that derived it from the
    // records would come out 7 short.
    c.n_clbits += 7;
    EXPECT_EQ(decode_circuit(encode_circuit(c)).n_clbits, c.n_clbits);
}

// Expects std::invalid_argument whose first 20 characters are "zel: cannot decode c". Another
// exception type escapes and fails the test. A successful decode is recorded with its length but
// does not stop the caller's loop.
void expect_refused(std::string_view bytes) {
    try {
        Circuit c = decode_circuit(bytes);
        ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string_view(e.what()).substr(0, 20), "zel: cannot decode c");
    }
}

TEST(serialize, classical_operations_and_the_dynamic_flag_round_trip) {
    Circuit x(1, "", true);
    x.x(0);
    Circuit block(2, "syndrome");
    block.cx(0, 1);
    block.measure(1, 0);
    block.reset(1);
    Circuit c(3, "dyn", true);
    // The third argument names the outer classical bit for each bit of the block: its measurement
    // into bit 0 lands in bit 4 here and in bit 2 for the next append.
    c.append(block, {0, 2}, Ids{4}, "");
    c.append(block, {1, 2}, Ids{2}, "");
    // Two condition bits give values from 0 to 3, so 3 is the largest that fits and needs both
    // bits set.
    c.if_test({4, 2}, 3, x, {0}, "fix");
    c.reset(1);
    const std::string bytes = encode_circuit(c);
    const Circuit back = decode_circuit(bytes);
    EXPECT_TRUE(same_structure(c, back));
    EXPECT_TRUE(back.dynamic);
    EXPECT_TRUE(back.nodes[2].gate.sub->dynamic);
    EXPECT_EQ(back.nodes[1].gate.clbit_map, Ids{2});
    EXPECT_EQ(back.nodes[2].gate.value, 3u);
    EXPECT_EQ(encode_circuit(back), bytes);

    // The flag alone changes what the circuit does, so it counts for equality.
    Circuit plain(1);
    plain.measure(0, 0);
    Circuit flagged(1, "", true);
    flagged.measure(0, 0);
    EXPECT_FALSE(same_structure(plain, flagged));
    EXPECT_TRUE(same_structure(flagged, decode_circuit(encode_circuit(flagged))));

    // Blocks whose classical bits no builder would make are refused.
    Circuit one(1);
    // In order: no condition bits, the same bit twice, a value of 2 where one bit reaches only 1,
    // and a bit index so large that adding one wraps to zero.
    const std::vector<std::pair<Ids, std::uint64_t>> bad_conditions = {{{}, 0}, {{0, 0}, 1}, {{0}, 2}, {{~0ull}, 0}};
    for (const auto& [bits, value] : bad_conditions) {
        Circuit forged(1);
        Gate g;
        g.kind = GateKind::if_test;
        g.qubits = {0};
        g.label = "if";
        g.sub = one.snapshot();
        g.clbits = bits;
        g.value = value;
        forged.append_node(g);
        // Three classical bits cover bit 0, so the first three cases cannot be refused merely for
        // naming a bit beyond the count.
        forged.n_clbits = 3;
        EXPECT_THROW(decode_circuit(encode_circuit(forged)), std::invalid_argument);
    }
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_ANY_THROW(decode_circuit(bytes.substr(0, cut)));
}

TEST(serialize, every_truncation_is_refused) {
    const std::string bytes = encode_circuit(every_kind());
    for (std::size_t n = 0; n < bytes.size(); ++n) expect_refused(bytes.substr(0, n));
    // One surplus byte is refused as well, so the input must end exactly where the circuit does.
    expect_refused(bytes + '\0');
}

TEST(serialize, flipped_bits_are_refused_or_give_a_well_formed_circuit) {
    const std::string bytes = encode_circuit(every_kind());
    // Visits each bit of the encoding once: bit 19 is bit 3 of byte 2, flipped with the mask 8. A
    // flip inside an angle can still give a legal circuit, hence the two accepted outcomes. Any
    // other exception type fails the test.
    for (std::size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
        std::string flipped = bytes;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        try {
            expect_well_formed(decode_circuit(flipped));
        } catch (const std::invalid_argument&) {
        }
    }
    // The fixed seed makes a failing trial repeatable. Up to four bytes change per trial, which
    // reaches combinations that a single flipped bit cannot.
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
    // Byte 4 is the low byte of the version, right after the four letters of the tag. 0 and 3 are
    // the nearest values outside the accepted range of 1 to 2.
    for (char version : {0, 3}) {
        bytes[4] = version;
        try {
            decode_circuit(bytes);
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "zel: cannot decode circuit: unsupported version " +
                                                 std::to_string(version) + " (this build reads versions 1 to 2)");
        }
    }
    // Circuits and states must not be mistaken for each other, so each decoder is handed the
    // other's bytes.
    expect_refused(encode_state(State(1)));
    EXPECT_THROW(decode_state(encode_circuit(Circuit(1))), std::invalid_argument);
}

// Hand-made inputs that no encoder writes: each must be refused by a check, not by luck. They are
// in version 1, which older builds wrote and this one still reads.
std::string header(std::uint64_t n_snapshots) {
    // Lays out the tag, a 4-byte version and an 8-byte snapshot count, 16 bytes in all. `put`
    // writes the lowest byte first, so 0x0102 in four bytes becomes 02 01 00 00.
    std::string b = "ZELC";
    auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(1, 4);
    put(n_snapshots, 8);
    return b;
}

// Appends fields in the layout of version 1 without checking them, which is what lets the tests
// write invalid records. Each method returns the object, so a whole circuit can be written as one
// chain.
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
        // Writes both counts from the vectors, so a record built here has consistent lengths. For
        // a block the caller must append the snapshot index, and for a unitary its matrix, because
        // neither is written here.
        u32(kind).u64(qubits.size());
        for (auto q : qubits) u64(q);
        text(label).u64(clbit).u64(params.size());
        // Copies the bits of the angle instead of converting its value, so NaN and negative zero
        // can be written too.
        for (double p : params) u64(std::bit_cast<std::uint64_t>(p));
        return *this;
    }
};

TEST(serialize, malformed_records_are_refused) {
    // Kind numbers appear as they stand in the bytes: 24 is a measurement, 26 a block, 28 a reset,
    // 40 an mcx and 41 a unitary. In "clbits below a measure" the record writes bit 2 and so needs
    // three classical bits, while the circuit declares two. The huge counts have no data behind
    // them, so a decoder must not reserve memory on their word.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown kind", header(0) + Bytes().circuit(2, 0, 1).record(kGateKindCount, {0}).b},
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
        {"reset with a label", header(0) + Bytes().circuit(1, 0, 1).record(28, {0}, "r").b},
        {"condition in the first version", header(0) + Bytes().circuit(1, 0, 1).record(29, {0}).b},
        {"kind past the table", header(0) + Bytes().circuit(1, 0, 1).record(kGateKindCount, {0}).b},
        {"mcx without a control", header(0) + Bytes().circuit(1, 0, 1).record(40, {0}).b},
        {"unitary of the wrong size", header(0) + Bytes().circuit(1, 0, 1).record(41, {0}).u64(1).u64(0).u64(0).b},
        {"unitary that is not unitary",
         header(0) + Bytes().circuit(1, 0, 1).record(41, {0}).u64(4).u64(0).u64(0).u64(0).u64(0).u64(0).u64(0).u64(0)
                         .u64(0).b},
        {"unitary on five qubits", header(0) + Bytes().circuit(5, 0, 1).record(41, {0, 1, 2, 3, 4}).u64(0).b},
    };
    for (const auto& [what, bytes] : cases) {
        // Adds the case's name to any failure, since the helper itself reports only the byte
        // count.
        SCOPED_TRACE(what);
        expect_refused(bytes);
    }
    // The same hand-made bytes, made well formed, decode.
    EXPECT_EQ(decode_circuit(header(0) + Bytes().circuit(1, 3, 1).record(24, {0}, "", 2).b).n_clbits, 3u);
}

TEST(serialize, nesting_depth_is_bounded) {
    // Writes `levels` snapshots, the first empty and each later one holding a block of the one
    // before, then a top circuit holding a block of the last. That nests exactly `levels` blocks,
    // so the limit itself must decode and one more must not.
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
    // Wraps the circuit 999 times, leaving the h gate under 999 blocks.
    for (std::uint64_t level = 1; level < kMaxBlockDepth; ++level) {
        Circuit next(1);
        next.append(chain, {0}, "b");
        chain = next;
    }
    Circuit lifted = chain;
    // Each decompose removes one level. After 998 of them a single block is left, and its
    // sub-circuit is still the innermost snapshot of `chain`.
    for (std::uint64_t level = 2; level < kMaxBlockDepth; ++level) lifted = lifted.decompose();
    Circuit both(1);
    // The innermost snapshot now sits 2 blocks deep through the first append and 1000 through the
    // second. A depth recorded only on the first visit would miss the longer path.
    both.append(lifted, {0}, "");
    both.append(chain, {0}, "");
    const Circuit back = decode_circuit(encode_circuit(both));
    EXPECT_TRUE(same_structure(back, both));
    const Circuit* bottom = back.nodes[1].gate.sub.get();
    while (bottom->nodes[0].gate.kind == GateKind::composite) bottom = bottom->nodes[0].gate.sub.get();
    // Reaching the bottom by the long path and by the short one must give the same object, not two
    // equal copies.
    EXPECT_EQ(back.nodes[0].gate.sub->nodes[0].gate.sub.get(), bottom);
    // One more level makes 1001, which the encoder itself must refuse.
    Circuit deeper(1);
    deeper.append(both, {0}, "");
    EXPECT_THROW(encode_circuit(deeper), std::invalid_argument);
}

TEST(serialize, self_appends_are_stored_once_and_stay_shared) {
    Circuit gates(3, "g");
    // The angles change with i, so nearly every record differs and the gates cannot shrink to a
    // few repeated ones.
    for (int i = 0; i < 2000; ++i) gates.cu(i % 3, (i + 1) % 3, i, -i, 0.5);
    Circuit c = gates;
    // Each pass wraps the whole current circuit as one block at its own end, so the circuit grows
    // by one node while the gates it stands for double.
    for (int i = 0; i < 100; ++i) c.append(c, {2, 0, 1}, "");
    const std::string bytes = encode_circuit(c);
    // Each self-append adds one record and one snapshot, not another copy of the gates.
    EXPECT_LT(bytes.size(), encode_circuit(gates).size() + 100 * 200) << bytes.size();
    const Circuit back = decode_circuit(bytes);
    EXPECT_TRUE(same_structure(back, c));
    EXPECT_EQ(encode_circuit(back), bytes);
    // Starts ten nodes before the first block, so the links from plain gates into the blocks are
    // checked along with those between blocks.
    for (std::size_t i = 1990; i < c.nodes.size(); ++i) {
        EXPECT_EQ(back.nodes[i].preds, c.nodes[i].preds);
        EXPECT_EQ(back.succs(i), c.succs(i));
    }
    // The last block's sub-circuit ends with the one before it, sharing its nodes.
    const Circuit& last = *back.nodes.back().gate.sub;
    const Circuit& before = *last.nodes.back().gate.sub;
    // Equal addresses show that both circuits read the same stored node. Comparing values would
    // also accept a copy.
    EXPECT_EQ(&last.nodes[1000], &before.nodes[1000]);
    // A decoded circuit grows like any other, without touching what it shares.
    Circuit grown = back;
    grown.h(1);
    grown.append(grown, {0, 1, 2}, "");
    EXPECT_EQ(grown.nodes.size(), c.nodes.size() + 2);
    // The last block covers all three qubits, so the new h on qubit 1 must follow exactly that
    // node.
    EXPECT_EQ(grown.nodes[c.nodes.size()].preds, std::vector<std::uint64_t>{c.nodes.size() - 1});
    EXPECT_TRUE(same_structure(decode_circuit(bytes), c));
}

// Version 2 by hand: items of a chunk or a circuit.
struct Items {
    // Writes version 2 items and counts them as they are added, so the header's count matches
    // unless a test alters the bytes. Chunks are referred to by their position among the items,
    // starting at 1, and 0 stands for none.
    Bytes body;
    std::uint64_t count = 0;
    Items& chunk(std::uint64_t prev, std::uint64_t n_records) {
        ++count;
        body.u32(0).u64(prev).u64(n_records);
        return *this;
    }
    // A record of version 2 ends with its count of further fields.
    Items& record(std::uint32_t kind, std::vector<std::uint64_t> qubits, std::uint64_t clbit = 0,
                  std::uint32_t fields = 0) {
        body.record(kind, std::move(qubits), kind == 26 ? "b" : "", clbit);
        // A block needs a sub-circuit reference before its field count. It is fixed at zero here,
        // since the one case that uses a block has no earlier circuit to name.
        if (kind == 26) body.u64(0);
        body.u32(fields);
        return *this;
    }
    Items& circuit(std::uint64_t n_qubits, std::uint64_t n_clbits, std::uint64_t chunk) {
        ++count;
        body.u32(1).u64(n_qubits).u64(n_clbits).text("").u64(chunk);
        return *this;
    }
    std::string bytes() const { return "ZELC" + Bytes().u32(2).u64(count).b + body.b; }
};

TEST(serialize, malformed_items_are_refused) {
    // The header takes 16 bytes, so the "unknown item" case overwrites the tag of the first item.
    // "Circuit named as a chunk" refers to an item that exists but has the wrong type, which a
    // plain range check would let through.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no items", Items().bytes()},
        {"unknown item", Items().circuit(1, 0, 0).bytes().replace(16, 4, std::string("\x07\0\0\0", 4))},
        {"last item a chunk", Items().chunk(0, 1).record(0, {0}).bytes()},
        {"empty chunk", Items().chunk(0, 0).circuit(1, 0, 1).bytes()},
        {"missing previous chunk", Items().chunk(1, 1).record(0, {0}).circuit(1, 0, 1).bytes()},
        {"chunk after a circuit", Items().circuit(1, 0, 0).chunk(1, 1).record(0, {0}).circuit(1, 0, 2).bytes()},
        {"missing chunk", Items().circuit(1, 0, 1).bytes()},
        {"circuit named as a chunk", Items().circuit(1, 0, 0).circuit(1, 0, 1).bytes()},
        {"qubit beyond the circuit", Items().chunk(0, 1).record(0, {0}).chunk(1, 1).record(0, {3}).circuit(2, 0, 2).bytes()},
        {"repeated qubit", Items().chunk(0, 1).record(13, {1, 1}).circuit(2, 0, 1).bytes()},
        // The largest index would wrap the qubit count it implies to zero.
        {"largest qubit", Items().chunk(0, 1).record(0, {~std::uint64_t{0}}).circuit(1, 0, 1).bytes()},
        {"largest clbit", Items().chunk(0, 1).record(24, {0}, ~std::uint64_t{0}).circuit(1, 0, 1).bytes()},
        {"clbits below a measure", Items().chunk(0, 1).record(24, {0}, 4).circuit(1, 4, 1).bytes()},
        {"block of a missing circuit", Items().chunk(0, 1).record(26, {0}).circuit(1, 0, 1).bytes()},
        {"unknown record field", Items().chunk(0, 1).record(0, {0}, 0, 1).circuit(1, 0, 1).bytes()},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        expect_refused(bytes);
    }
    // The accepted counterpart: a measurement into bit 3 needs four classical bits and the circuit
    // declares four.
    const Circuit ok = decode_circuit(Items().chunk(0, 1).record(24, {0}, 3).circuit(1, 4, 1).bytes());
    EXPECT_EQ(ok.n_clbits, 4u);
    EXPECT_EQ(ok.nodes.size(), 1u);
}

TEST(serialize, state_round_trip_is_bit_exact) {
    State s(3);
    // NaN is unequal to itself and the two zeros are equal, so the comparisons below go through
    // raw bytes.
    s[0] = {-0.0, std::nan("")};
    s[5] = {std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::infinity()};
    const std::string bytes = encode_state(s);
    const State back = decode_state(bytes);
    ASSERT_EQ(back.size(), s.size());
    EXPECT_EQ(encode_state(back), bytes);
    // Each amplitude is two doubles of 8 bytes, so the 8 amplitudes span 128 bytes.
    EXPECT_EQ(std::memcmp(back.amplitudes.data(), s.amplitudes.data(), 16 * s.size()), 0);
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_THROW(decode_state(bytes.substr(0, n)), std::invalid_argument);
    EXPECT_THROW(decode_state(bytes + "x"), std::invalid_argument);
    // One amplitude is encoded, its count is changed to 3 and 32 zero bytes supply the other two.
    // The length then agrees with the count, leaving the power-of-two rule as the reason to
    // refuse.
    std::string three = encode_state(State(0));
    three[8] = 3;
    three.append(32, '\0');
    EXPECT_THROW(decode_state(three), std::invalid_argument);
}

TEST(serialize, records_on_many_qubits_link_the_same_predecessors) {
    // A barrier over 40 qubits meets earlier records in a scrambled order, some of them twice.
    Circuit c(40);
    // Both q and 39 - q are multiples of 3, so each pair is joined twice, as in cx(0, 39) and
    // cx(39, 0). The barrier therefore meets the later gate of a pair on two of its wires.
    for (std::uint64_t q = 0; q < 40; q += 3) c.cx(q, 39 - q);
    c.h(17);
    std::vector<std::uint64_t> all(40);
    // 7 and 40 share no factor, so this visits each qubit once, in the order 0, 7, 14, 21, 28, 35,
    // 2 and so on.
    for (std::uint64_t q = 0; q < 40; ++q) all[q] = (q * 7) % 40;
    c.barrier(all, "all");
    c.ccx(5, 0, 39);
    const Circuit back = decode_circuit(encode_circuit(c));
    ASSERT_EQ(back.nodes.size(), c.nodes.size());
    for (std::size_t i = 0; i < c.nodes.size(); ++i) EXPECT_EQ(back.nodes[i].preds, c.nodes[i].preds);
}

}  // namespace
}  // namespace zel
