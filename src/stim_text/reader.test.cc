/*
 * Checks the reading of Stim text into Zel programs and the writing of them back. Refused texts
 * are matched against the place and wording of their messages, small texts against circuits and
 * records worked out by hand, and programs sent through to_stim_text and from_stim_text must keep
 * their structure, also when the text was edited at random. Refusals arrive as
 * std::invalid_argument, which error_of turns into a string. Expected record sets are compared on
 * the result of stim_program, which derives them from the circuit.
 */
#include "stim_text/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "circuit/compare.h"
#include "stim_text/writer.h"

namespace zel {
namespace {

// Gives an empty string when the text is read without error, so a test that looks for a message
// then fails. Other exception types are not caught here and fail the calling test.
std::string error_of(const std::string& text) {
    try {
        from_stim_text(text);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

// Columns count bytes from 1: in the line with two leading spaces, M stands at 3, its 0 at 5 and
// rec at 7, hence 2:7.
TEST(reader, errors_name_their_line_and_column) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"H 0\nCX 0", "stim: 2:1: CX acts on pairs of targets, got 1"},
        {"H 0\n  M 0 rec[-1]", "stim: 2:7: M takes qubit targets"},
        {"M 0\nDETECTOR rec[-2]", "stim: 2:10: rec[-2] reaches before the first measurement (1 so far)"},
        {"H 0 @", "stim: 1:5: expected a target, got '@'"},
        {"X_ERROR(0.1 0", "stim: 1:13: expected ',' between arguments, got '0'"},
        {"REPEAT 2 {\nH 0\n", "stim: 1:1: this REPEAT block is never closed with '}'"},
        {"}", "stim: 1:1: '}' closes no REPEAT block"},
        {"FOO 1", "stim: 1:1: unknown instruction FOO"},
        {"CX 0 0", "stim: 1:1: CX: zel: a gate cannot act on qubit 0 more than once"},
        {"X_ERROR(1.5) 0", "stim: 1:1: X_ERROR: zel: x_error: each probability must be a probability in [0, 1], got 1.5"},
        {"HERALDED_ERASE(0.1) 0", "stim: 1:1: HERALDED_ERASE is not supported: its herald"},
        {"MPP X0*Z0", "stim: 1:1: MPP is not supported: the Pauli product is not Hermitian"},
        {"E(0.1) X0\nELSE_CORRELATED_ERROR(0.1) X1 X2", "stim: 2:1: ELSE_CORRELATED_ERROR is not supported: a chain"},
        {"CX sweep[0] 1", "stim: 1:1: CX is not supported: sweep bits"},
        {"H 99999999999", "stim: 1:3: a qubit is too large"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of(c.text);
        // rfind from position 0 is a prefix test, so a case may leave out the tail of a long
        // reason. An accepted text gives an empty message and npos, which fails as well.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << "\n  gave: " << message;
    }
}

TEST(reader, an_else_chain_is_one_channel_with_the_chance_that_each_branch_is_reached) {
    // The second branch is tried if the first did not fire, the third if neither did: 0.25, then
    // 0.75 * 0.5 = 0.375, then 0.75 * 0.5 * 0.5 = 0.1875. The remaining 0.1875 is the chance of no
    // error, which has no entry.
    const StimProgram p = from_stim_text("E(0.25) X0\nELSE_CORRELATED_ERROR(0.5) Z1 X0\nELSE_CORRELATED_ERROR(0.5) Y1\n");
    ASSERT_EQ(p.circuit.nodes.size(), 1u);
    const Gate& g = p.circuit.nodes[0].gate;
    EXPECT_EQ(g.kind, GateKind::pauli_channel_2);
    // Entry 4a + b - 1: X0 alone is XI, X0 Z1 is XZ, Y1 alone is IY.
    std::vector<double> expected(15, 0.0);
    // With I, X, Y, Z numbered 0 to 3, a for qubit 0 and b for qubit 1, the entries land at 3, 6
    // and 1. The second branch names Z1 before X0 and still counts as XZ, because the qubit
    // decides the factor.
    expected[4 * 1 + 0 - 1] = 0.25;
    expected[4 * 1 + 3 - 1] = 0.75 * 0.5;
    expected[4 * 0 + 2 - 1] = 0.75 * 0.5 * 0.5;
    // Exact comparison works because these probabilities are short binary fractions, so
    // multiplying them does not round.
    EXPECT_EQ(g.params, expected);
}

TEST(reader, products_on_one_qubit_multiply_and_the_identity_measures_zero) {
    // X0*X0 cancels to the identity and Z1*Z1*Z1 to Z1; !X2*X2 would be -I.
    const StimProgram p = from_stim_text("MPP X0*X0 Z1*Z1*Z1\nMPAD 0\nM 0\n");
    // The records are the two products, the pad and M 0. A product that cancels still holds its
    // bit, which keeps later rec[-k] distances right.
    EXPECT_EQ(p.circuit.n_clbits, 4u);
    // Only Z1 and M 0 reach the state; the cancelled product and the pad are bits never written.
    std::size_t measures = 0;
    for (const Node& node : p.circuit.nodes) measures += node.gate.kind == GateKind::measure;
    EXPECT_EQ(measures, 2u);
    // The inverted product would have to read 1 without a measurement. A bit left unwritten can
    // stand for 0 but not for that, so the text is refused.
    EXPECT_NE(error_of("MPP !X0*X0").find("cancel to -1"), std::string::npos);
}

TEST(reader, written_text_reads_back_to_the_same_program) {
    const char* text =
        "QUBIT_COORDS(1, 2) 0\nRX 0 1 2\nH_YZ 0\nSQRT_YY 1 2\nISWAP_DAG 2 0\nTICK\n"
        "DEPOLARIZE2(0.01) 0 1\nE(0.1) X0 Y1 Z2\nE(0.2) X0\nELSE_CORRELATED_ERROR(0.3) Z0\nSPP X0*!Z2\nSPP_DAG Y1\n"
        "MPP(0.01) X0*Y1 Z2\nMPAD 0\nREPEAT 3 {\n  MR(0.02) 1\n  DETECTOR(0, 1) rec[-1] rec[-2]\n  SHIFT_COORDS(1)\n}\n"
        "CY rec[-1] 2\nHERALDED_ERASE(0) 0\n";
    // The last line is refused; everything before it is the program.
    EXPECT_NE(error_of(text).find("HERALDED_ERASE"), std::string::npos);
    // Built from a char pointer and a count, the string keeps the characters before
    // HERALDED_ERASE.
    const std::string body(text, std::string(text).find("HERALDED"));
    // I 7 names a qubit that nothing else touches, so the count of eight has to survive the round
    // trip although the other instructions stop at qubit 2.
    const StimProgram first = from_stim_text(body + "OBSERVABLE_INCLUDE(1) rec[-3]\nI 7\n");
    const StimProgram second = from_stim_text(to_stim_text(first));
    EXPECT_TRUE(same_structure(first.circuit, second.circuit)) << to_stim_text(first);
    EXPECT_EQ(first.circuit.n_qubits, 8u);
    EXPECT_TRUE(first.circuit.is_dynamic());
    EXPECT_EQ(first.qubit_coords, second.qubit_coords);
    // The detectors and observables are the circuit's records; the pad is left out of them.
    const StimProgram sets = stim_program(first.circuit);
    ASSERT_EQ(sets.detectors.size(), 3u);
    EXPECT_EQ(sets.detectors[0], (std::vector<std::uint64_t>{3}));  // rec[-2] of round 0 is the pad
    // SHIFT_COORDS(1) adds 1 to the first coordinate after a round, so (0, 1) has become (2, 1) by
    // the third.
    EXPECT_EQ(sets.detector_coords[2], (std::vector<double>{2, 1}));
    // Six records precede the observable: two from MPP, the pad and three from MR. rec[-3] is
    // therefore record 3, and index 0, which the text does not mention, shows up as an empty set.
    EXPECT_EQ(sets.observables, (std::vector<std::vector<std::uint64_t>>{{}, {3}}));
}

TEST(reader, past_the_unroll_limit_a_repeat_stays_one_block_of_its_first_round) {
    // M 1 makes record 0, the 1000 rounds make records 1 to 1000, and the last M 0 makes record
    // 1001.
    const std::string text =
        "R 0 1\nM 1\nREPEAT 1000 {\n  X_ERROR(0.1) 0\n  CX 0 1\n  MR 1\n  DETECTOR(0, 0) rec[-1] rec[-2]\n"
        "  SHIFT_COORDS(0, 1)\n}\nM 0\nDETECTOR(5, 0) rec[-1] rec[-3]\nOBSERVABLE_INCLUDE(0) rec[-1]\n";
    const StimProgram unrolled = from_stim_text(text);
    // A round has several targets, so 1000 of them pass the limit of 100 and the block stays
    // compact, while the default limit above lets it unroll.
    const StimProgram compact = from_stim_text(text, 100);
    EXPECT_LT(compact.circuit.nodes.size(), 10u);
    EXPECT_GT(unrolled.circuit.nodes.size(), 4000u);
    EXPECT_EQ(compact.circuit.n_clbits, unrolled.circuit.n_clbits);
    const StimProgram a = stim_program(unrolled.circuit), b = stim_program(compact.circuit);
    EXPECT_EQ(a.detectors, b.detectors);
    EXPECT_EQ(a.observables, b.observables);
    // One detector from each of the 1000 rounds, plus the one after the block.
    EXPECT_EQ(b.detectors.size(), 1001u);
    EXPECT_EQ(b.detectors[1], (std::vector<std::uint64_t>{1, 2}));  // round 1's MR against round 0's
    // Later coordinates are shifted by every round; a repeated detector keeps its first round's.
    EXPECT_EQ(a.detector_coords.back(), (std::vector<double>{5, 1000}));
    EXPECT_EQ(b.detector_coords.back(), (std::vector<double>{5, 1000}));
    EXPECT_EQ(a.detector_coords[500], (std::vector<double>{0, 500}));
    EXPECT_EQ(b.detector_coords[500], (std::vector<double>{0, 0}));
    // And it is written back as one REPEAT.
    const std::string written = to_stim_text(compact);
    EXPECT_NE(written.find("REPEAT 1000 {"), std::string::npos) << written;
    EXPECT_TRUE(same_structure(from_stim_text(written, 100).circuit, compact.circuit)) << written;
    // A round makes two records, so the total would be 200 million, past kMaxStimRecords.
    EXPECT_NE(error_of("REPEAT 100000000 {\nM 0 1\n}").find("more than 50000000 measurement records"), std::string::npos);
    // The small limit matters: the round-trip test reads a pad ahead of a REPEAT that unrolls, and
    // it is the compact form that refuses one.
    try {
        from_stim_text("MPAD 0\n" + text, 100);
        ADD_FAILURE() << "a pad before a compact repeat";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("cannot be read with MPAD"), std::string::npos) << error.what();
    }
}

TEST(writer, what_stim_cannot_express_is_refused_by_name) {
    Circuit t(1);
    t.t(0);
    Circuit damp(1);
    damp.amplitude_damp(0, 0.1);
    // Bit 1 is measured first, which makes the writer pad bit 0. The later measurement into bit 0
    // would have to go back to a record already made.
    Circuit late(2);
    late.measure(0, 1);
    late.measure(1, 0);
    for (const auto& [circuit, message] : {std::pair{t, "to_stim_text: t has no Stim counterpart"},
                                           std::pair{damp, "to_stim_text: amplitude_damp has no Stim counterpart"},
                                           std::pair{late, "to_stim_text: a measurement into classical bit 0"}}) {
        try {
            to_stim_text({circuit, {}, {}, {}, {}});
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

TEST(reader, mutated_texts_are_read_or_refused_and_what_is_read_writes_back) {
    const std::string seed =
        "QUBIT_COORDS(0, 1) 0\nRX 0 1\nREPEAT 2 {\n  H_YZ 0\n  CX 0 1\n  DEPOLARIZE2(0.01) 0 1\n  MR(0.1) !1\n"
        "  DETECTOR(1, 0) rec[-1]\n  SHIFT_COORDS(0, 1)\n}\nMPP X0*Z1 !Y0\nE(0.1) X0 Z1 Y2\nE(0.1) X0 Z1\n"
        "ELSE_CORRELATED_ERROR(0.2) Z0\nCX rec[-1] 2\nMPAD 0\nM 0 1 2\nOBSERVABLE_INCLUDE(0) rec[-1]\nTICK\n";
    const std::string pieces[] = {" ", "\n", "*", "!", "rec[-", "]", "(", ")", ",", "{", "}", "REPEAT 9999 {", "#",
                                  "0", "9", "-", "1e308", "nan", "X", "sweep[0]", "MPP", "SPP", "E", "\xff", "\0"};
    // A fixed seed repeats the same mutants on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    std::size_t read = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(rng() % 2);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length: insert then appends, and erase removes nothing.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0: text.erase(at, 1 + rng() % 6); break;
                case 1: text.insert(at, pieces[rng() % std::size(pieces)]); break;
                default: text.insert(at, text.substr(rng() % text.size(), rng() % 24)); break;
            }
        }
        // Read compactly too (every REPEAT kept as one repeat): what is read writes back the same.
        try {
            const StimProgram compact = from_stim_text(text, 0);
            EXPECT_TRUE(same_structure(from_stim_text(to_stim_text(compact), 0).circuit, compact.circuit)) << text;
        } catch (const std::invalid_argument& error) {
            // to_stim_text throws the same type, but its messages start with its own name, so a
            // program that was read and cannot be written fails this check.
            EXPECT_EQ(std::string(error.what()).rfind("stim: ", 0), 0u) << error.what() << "\n" << text;
        }
        // Declared outside the try so that the writing below runs uncaught: a throw there fails
        // the test, while a refused text just moves on to the next round.
        StimProgram program;
        try {
            program = from_stim_text(text);
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind("stim: ", 0), 0u) << error.what();
            continue;
        }
        ++read;
        const StimProgram again = from_stim_text(to_stim_text(program));
        EXPECT_TRUE(same_structure(program.circuit, again.circuit)) << text;
        EXPECT_EQ(program.detectors, again.detectors) << text;
        EXPECT_EQ(program.observables, again.observables) << text;
    }
    EXPECT_GT(read, 200u);  // the mutants still reach the reader's meaning, not only its syntax errors
}

}  // namespace
}  // namespace zel
