/*
 * Checks the gate library from both ends: its parsed definitions are expanded into circuits, and
 * its written text is parsed back and compared. The first two tests loop over standard_library(),
 * so a gate added there is covered without a new test. The other two fix which names are reserved
 * and show that the reader passes over a definition of a built-in gate.
 */
#include "qasm/library.h"

#include <gtest/gtest.h>

#include <vector>

#include "qasm/reader.h"

namespace zel::qasm {
namespace {

// Every formal parameter gets 0.5. The node count matches the body only while each body statement
// adds one node; an id in a body would add none.
TEST(library, every_definition_expands_with_its_own_arguments) {
    for (const auto& [name, definition] : standard_library()) {
        // A new Definitions for each gate starts the expansion count at zero, and the full table
        // lets a body call other library gates.
        Definitions definitions;
        definitions.table = standard_library();
        const std::vector<double> values(definition.param_names.size(), 0.5);
        const Circuit sub = instantiate_gate(name, definition, values, definitions);
        EXPECT_EQ(sub.n_qubits, definition.qubit_names.size()) << name;
        EXPECT_EQ(sub.nodes.size(), definition.body.size()) << name;
    }
}

TEST(library, written_source_reads_as_the_same_definition) {
    for (const auto& [name, definition] : standard_library()) {
        const auto [parsed_name, parsed] = parse_gate_def(library_source(name));
        EXPECT_EQ(parsed_name, name);
        EXPECT_EQ(parsed.param_names, definition.param_names) << name;
        EXPECT_EQ(parsed.qubit_names, definition.qubit_names) << name;
        // ASSERT leaves the test on a length mismatch, so the loop below cannot index past the
        // shorter body.
        ASSERT_EQ(parsed.body.size(), definition.body.size()) << name;
        for (std::size_t i = 0; i < parsed.body.size(); ++i) EXPECT_EQ(parsed.body[i].name, definition.body[i].name);
    }
    EXPECT_EQ(library_source("bell"), "");
}

TEST(library, reserved_names) {
    // Every name the reader builds in, every library gate, and the language's own words.
    for (const char* name : {"h", "x", "y", "z", "s", "sdg", "t", "tdg", "id", "ch", "cx", "cy", "cz", "swap", "ccx",
                             "cswap", "rx", "ry", "rz", "crx", "cry", "crz", "cp", "cu1", "cu3", "cu", "U", "u", "u3",
                             "u2", "u1", "p", "phase", "sx", "sxdg", "u0", "csx", "rxx", "ryy", "rzz", "rzx", "rccx",
                             "rc3x", "c3x", "c3sqrtx", "c4x", "OPENQASM", "include", "qreg", "creg", "gate", "opaque",
                             "if", "measure", "reset", "barrier", "pi", "CX", "sin", "sqrt"})
        EXPECT_TRUE(is_reserved_name(name)) << name;
    // Matching is case-sensitive: h is reserved, H is not.
    for (const char* name : {"bell", "block", "circ", "H", "sx2", "hh", "g", ""})
        EXPECT_FALSE(is_reserved_name(name)) << name;
}

TEST(library, built_in_names_are_never_taken_from_definitions) {
    // A definition named like a built-in gate is ignored by the reader, so the writer must not use one.
    for (const char* name : {"h", "x", "y", "z", "s", "sdg", "t", "tdg", "id"}) {
        const Circuit c = from_qasm(std::string("gate ") + name + " a { cx a,a; } qreg q[1]; " + name + " q[0];");
        for (const Node& node : c.nodes) EXPECT_NE(node.gate.kind, GateKind::composite) << name;
    }
}

}  // namespace
}  // namespace zel::qasm
