/*
 * Holds the built-in gate definitions as source text and answers questions about gate names. There
 * are two sets of texts: the table that is parsed once into the standard library, and the native
 * texts, some of which build the same gate from different steps. A definition found in a program
 * can be compared with the native text by expanding both and comparing the circuits. The name
 * checks draw on the table and on two fixed sets of built-in gates and keywords.
 */
#include "qasm/library.h"

#include <exception>

#include "circuit/compare.h"

#include <set>
#include <vector>

namespace zel::qasm {
namespace {

// The views refer to string literals, so they stay good for the whole run.
struct LibraryGate {
    std::string_view name;
    bool in_standard_include;
    std::string_view source;
};

// Textbook bodies, written with the gates of the original include file only, so that a written
// definition loads in every reader.
const std::vector<LibraryGate>& library_gates() {
    // Built on the first call and never changed, so pointers to its entries can be handed out.
    // Bodies may use other entries: c4x is written with c3x and c3sqrtx.
    static const std::vector<LibraryGate> gates = {
        {"u0", true, "gate u0(gamma) q {\n  U(0,0,0) q;\n}\n"},
        {"sx", true, "gate sx a {\n  sdg a;\n  h a;\n  sdg a;\n}\n"},
        {"sxdg", true, "gate sxdg a {\n  s a;\n  h a;\n  s a;\n}\n"},
        {"csx", true, "gate csx a,b {\n  h b;\n  cu1(pi/2) a,b;\n  h b;\n}\n"},
        {"cu", true,
         "gate cu(theta,phi,lambda,gamma) c,t {\n  u1(gamma) c;\n  u1(lambda/2+phi/2) c;\n  u1(lambda/2-phi/2) t;\n"
         "  cx c,t;\n  U(-theta/2,0,-phi/2-lambda/2) t;\n  cx c,t;\n  U(theta/2,phi,0) t;\n}\n"},
        {"rxx", true,
         "gate rxx(theta) a,b {\n  u3(pi/2,theta,0) a;\n  h b;\n  cx a,b;\n  u1(-theta) b;\n  cx a,b;\n  h b;\n"
         "  u2(-pi,pi-theta) a;\n}\n"},
        {"ryy", false,
         "gate ryy(theta) a,b {\n  rx(pi/2) a;\n  rx(pi/2) b;\n  cx a,b;\n  rz(theta) b;\n  cx a,b;\n  rx(-pi/2) a;\n"
         "  rx(-pi/2) b;\n}\n"},
        {"rzz", true, "gate rzz(theta) a,b {\n  cx a,b;\n  u1(theta) b;\n  cx a,b;\n}\n"},
        {"rzx", false, "gate rzx(theta) a,b {\n  h b;\n  cx a,b;\n  rz(theta) b;\n  cx a,b;\n  h b;\n}\n"},
        {"rccx", true,
         "gate rccx a,b,c {\n  u2(0,pi) c;\n  u1(pi/4) c;\n  cx b,c;\n  u1(-pi/4) c;\n  cx a,c;\n  u1(pi/4) c;\n"
         "  cx b,c;\n  u1(-pi/4) c;\n  u2(0,pi) c;\n}\n"},
        {"rc3x", true,
         "gate rc3x a,b,c,d {\n  u2(0,pi) d;\n  u1(pi/4) d;\n  cx c,d;\n  u1(-pi/4) d;\n  u2(0,pi) d;\n  cx a,d;\n"
         "  u1(pi/4) d;\n  cx b,d;\n  u1(-pi/4) d;\n  cx a,d;\n  u1(pi/4) d;\n  cx b,d;\n  u1(-pi/4) d;\n"
         "  u2(0,pi) d;\n  u1(pi/4) d;\n  cx c,d;\n  u1(-pi/4) d;\n  u2(0,pi) d;\n}\n"},
        {"c3x", true,
         "gate c3x a,b,c,d {\n  h d;\n  u1(pi/8) a;\n  u1(pi/8) b;\n  u1(pi/8) c;\n  u1(pi/8) d;\n  cx a,b;\n"
         "  u1(-pi/8) b;\n  cx a,b;\n  cx b,c;\n  u1(-pi/8) c;\n  cx a,c;\n  u1(pi/8) c;\n  cx b,c;\n  u1(-pi/8) c;\n"
         "  cx a,c;\n  cx c,d;\n  u1(-pi/8) d;\n  cx b,d;\n  u1(pi/8) d;\n  cx c,d;\n  u1(-pi/8) d;\n  cx a,d;\n"
         "  u1(pi/8) d;\n  cx c,d;\n  u1(-pi/8) d;\n  cx b,d;\n  u1(pi/8) d;\n  cx c,d;\n  u1(-pi/8) d;\n  cx a,d;\n"
         "  h d;\n}\n"},
        {"c3sqrtx", true,
         "gate c3sqrtx a,b,c,d {\n  h d;\n  cu1(pi/8) a,d;\n  h d;\n  cx a,b;\n  h d;\n  cu1(-pi/8) b,d;\n  h d;\n"
         "  cx a,b;\n  h d;\n  cu1(pi/8) b,d;\n  h d;\n  cx b,c;\n  h d;\n  cu1(-pi/8) c,d;\n  h d;\n  cx a,c;\n"
         "  h d;\n  cu1(pi/8) c,d;\n  h d;\n  cx b,c;\n  h d;\n  cu1(-pi/8) c,d;\n  h d;\n  cx a,c;\n  h d;\n"
         "  cu1(pi/8) c,d;\n  h d;\n}\n"},
        {"c4x", true,
         "gate c4x a,b,c,d,e {\n  h e;\n  cu1(pi/2) d,e;\n  h e;\n  c3x a,b,c,d;\n  h e;\n  cu1(-pi/2) d,e;\n"
         "  h e;\n  c3x a,b,c,d;\n  c3sqrtx a,b,c,e;\n}\n"},
    };
    return gates;
}

// Returns a null pointer for an unknown name, which callers have to test unless the name is known
// to be in the table.
const LibraryGate* find_gate(std::string_view name) {
    for (const LibraryGate& gate : library_gates())
        if (gate.name == name) return &gate;
    return nullptr;
}

// What the reader dispatches on before it looks at definitions; a definition of one of these names
// is never used.
const std::set<std::string_view> kBuiltinGates = {
    "h",   "x",   "y",   "z",   "s",   "sdg", "t",   "tdg", "id", "ch", "cx", "cy", "cz",    "swap", "ccx", "cswap",
    "rx",  "ry",  "rz",  "crx", "cry", "crz", "cp",  "cu1", "cu3", "cu", "U", "u", "u3", "u2", "u1",  "p",   "phase", "CX",
};

// Keywords, the built-in functions of angle expressions, and the names other readers reserve.
const std::set<std::string_view> kKeywords = {
    "OPENQASM", "include", "qreg", "creg", "gate", "opaque", "if", "measure", "reset", "barrier",
    "pi",       "CX",      "sin",  "cos",  "tan",  "exp",    "ln", "sqrt", "delay",
};

}  // namespace

const std::map<std::string, GateDef>& standard_library() {
    // Parsed on first use and kept; initialization of a local static is thread-safe. A source that
    // does not parse would make the first call throw.
    static const std::map<std::string, GateDef> table = [] {
        std::map<std::string, GateDef> parsed;
        for (const LibraryGate& gate : library_gates()) {
            // This overload refuses leftover tokens, so each source has to be exactly one
            // definition.
            auto [name, definition] = parse_gate_def(std::string(gate.source));
            parsed.emplace(std::move(name), std::move(definition));
        }
        return parsed;
    }();
    return table;
}

bool is_library_gate(std::string_view name) { return find_gate(name) != nullptr; }

// Gives an empty string for a name without a native text, and is_native_definition relies on that
// to stop early.
std::string native_definition_source(std::string_view name) {
    // The include file of other readers may lack even sx and rzz, so every one comes with its text.
    if (name == "ryy" || name == "rzx") return std::string(find_gate(name)->source);
    // h s h equals the square root of X exactly, while the table's sdg h sdg differs from it by a
    // global phase of pi/4. The same relation, with s and sdg exchanged, holds for sxdg.
    if (name == "sx") return "gate sx a {\n  h a;\n  s a;\n  h a;\n}\n";
    if (name == "sxdg") return "gate sxdg a {\n  h a;\n  sdg a;\n  h a;\n}\n";
    if (name == "rxx")
        return "gate rxx(theta) a,b {\n  h a;\n  h b;\n  cx a,b;\n  rz(theta) b;\n  cx a,b;\n  h a;\n  h b;\n}\n";
    if (name == "rzz") return "gate rzz(theta) a,b {\n  cx a,b;\n  rz(theta) b;\n  cx a,b;\n}\n";
    if (name == "iswap") return "gate iswap a,b {\n  s a;\n  s b;\n  h a;\n  cx a,b;\n  cx b,a;\n  h b;\n}\n";
    // This is the rzx body at pi/4, then x on a, then the rzx body at -pi/4.
    if (name == "ecr")
        return "gate ecr a,b {\n  h b;\n  cx a,b;\n  rz(pi/4) b;\n  cx a,b;\n  h b;\n  x a;\n  h b;\n  cx a,b;\n"
               "  rz(-pi/4) b;\n  cx a,b;\n  h b;\n}\n";
    // An h on either side turns the X that ccx applies to c into a Z.
    if (name == "ccz") return "gate ccz a,b,c {\n  h c;\n  ccx a,b,c;\n  h c;\n}\n";
    return {};
}

// Tells whether a definition builds the same circuit as the native text of that name. An opaque
// declaration has no body to compare, so the answer is false.
bool is_native_definition(std::string_view name, const GateDef& definition) {
    const std::string source = native_definition_source(name);
    if (source.empty() || definition.opaque) return false;
    const GateDef native = parse_gate_def(source).second;
    // The counts must agree before anything is expanded: values is sized by the native parameters,
    // and instantiate_gate reads one entry for each parameter of the definition it is given.
    if (native.param_names.size() != definition.param_names.size() ||
        native.qubit_names.size() != definition.qubit_names.size())
        return false;
    // Bodies are compared by what they build, so that spacing, comments and names do not matter; two
    // unrelated angles make a coincidence of different bodies implausible.
    try {
        // Each parameter gets the same probe value in a pass. A body with the constant 0.3125 in
        // place of theta would match in the first pass but differ in the second, where theta is
        // 1.7.
        for (double probe : {0.3125, 1.7}) {
            const std::vector<double> values(native.param_names.size(), probe);
            // Starts with no definitions from the program. Both expansions can share it under the
            // same name because instantiate_gate removes the name when it finishes.
            Definitions none;
            const Circuit expected = instantiate_gate(std::string(name), native, values, none);
            const Circuit given = instantiate_gate(std::string(name), definition, values, none);
            if (!same_structure(expected, given)) return false;
        }
    } catch (const std::exception&) {
        return false;  // a body that calls other gates of the program is not the writer's text
    }
    return true;
}

// These are the names that have both a table entry and a native text; iswap, ecr and ccz have only
// the latter. A change to either set has to be repeated here.
bool is_native_library_gate(std::string_view name) {
    return name == "sx" || name == "sxdg" || name == "rxx" || name == "ryy" || name == "rzz" || name == "rzx";
}

// An unknown name gives false, the same answer as for ryy and rzx, which are in the table but not
// marked as part of the include file.
bool is_standard_include_gate(std::string_view name) {
    const LibraryGate* gate = find_gate(name);
    return gate && gate->in_standard_include;
}

// Gives the table's text, not the native one: for sx that is sdg h sdg rather than h s h. An
// unknown name gives an empty string.
std::string library_source(const std::string& name) {
    const LibraryGate* gate = find_gate(name);
    return gate ? std::string(gate->source) : std::string();
}

// The comparison is case sensitive. Names that have only a native text, such as iswap, are not
// reserved.
bool is_reserved_name(std::string_view name) {
    return kBuiltinGates.count(name) || kKeywords.count(name) || is_library_gate(name);
}

}  // namespace zel::qasm
