/*
 * Pins down the angle grammar, the tokenizer and the number writer through exact results: values
 * are compared without tolerance and most error messages as whole strings, positions included.
 * Angle texts go through parse_angle, which tokenizes, parses and evaluates in one call, and
 * failure() turns a thrown error into text that a test can compare. The writer tests close the
 * loop by feeding the output of format_angle_exact back to parse_angle and comparing bits. The
 * tests share no mutable state, so they do not depend on their order.
 */
#include "qasm/angle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

#include "qasm/lexical.h"
#include "qasm/writer.h"

namespace zel::qasm {
namespace {

// Expected values are built from this constant and compared exactly, so it has to be the very
// double that the evaluator uses for pi.
const double kPi = std::acos(-1.0);

// Returns the message of a std::runtime_error, or "no error" when parsing succeeds. Another
// exception type passes through and fails the calling test.
std::string failure(const std::string& text, const ParamBindings* bindings = nullptr) {
    try {
        parse_angle(text, bindings);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(angle, grammar) {
    struct Case {
        const char* text;
        double value;
    };
    // Signs and powers are the subtle rows: -2^2 is -(2^2) = -4 and 2^3^2 is 2^9 = 512. Minus and
    // division group from the left, so 1-2-3 is (1-2)-3 = -4 and 8/2/2 is 2.
    const Case cases[] = {
        {"pi/2", kPi / 2},  {" ( pi ) ", kPi}, {"-pi/4", -kPi / 4}, {"3*pi/4", 3 * kPi / 4}, {"2*-pi", -2 * kPi},
        {"1 + + 2", 3},     {"1e3", 1000},     {"-2*3", -6},         {"--1", 1},              {"+-1", -1},
        {".5", 0.5},        {"2.5E+1", 25},    {"1-2-3", -4},        {"8/2/2", 2},            {"1+2*3", 7},
        // Nested parentheses, the functions and the power operator.
        {"((0.4))", 0.4},   {"-(pi/2) + 1", -(kPi / 2) + 1},   {"sin(0.3)", std::sin(0.3)},
        {"cos(pi)", -1},    {"tan(0.2)", std::tan(0.2)},       {"exp(1)", std::exp(1.0)},
        {"ln(2)", std::log(2.0)}, {"sqrt(2)/2", std::sqrt(2.0) / 2}, {"sqrt((4))", 2},
        {"0.3^2", std::pow(0.3, 2)}, {"2^3^2", 512},   {"(2^3)^2", 64},  {"-2^2", -4},  {"2^-1", 0.5},
        {"2*3^2", 18},      {"3^2*2", 18},     {"1+2^2", 5},         {"sin(0.3)^2", std::pow(std::sin(0.3), 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_angle(c.text, nullptr), c.value) << c.text;
    // Division by zero yields an infinity instead of an error; the text 1/0 that
    // format_angle_exact writes for infinity depends on it.
    EXPECT_EQ(parse_angle("pi/0", nullptr), std::numeric_limits<double>::infinity());
    // -0.0 == 0.0 holds, so the sign bit has to be looked at directly.
    EXPECT_TRUE(std::signbit(parse_angle("-0.0", nullptr)));
}

TEST(angle, bindings) {
    const ParamBindings bindings = {{"theta", 1.0}, {"pi", 1.0}};
    EXPECT_EQ(parse_angle("theta/2", &bindings), 0.5);
    EXPECT_EQ(parse_angle("pi", &bindings), kPi);
    EXPECT_EQ(parse_angle("cos(theta)^2", &bindings), std::pow(std::cos(1.0), 2));
    EXPECT_EQ(failure("theta"), "qasm: 1:1: unknown identifier in angle: theta");
    EXPECT_EQ(failure("2 * PI"), "qasm: 1:5: unknown identifier in angle: PI");
}

TEST(angle, failures) {
    // A failure at the end points one past the last character: pi* reports column 4. 2pi is cut
    // into 2 and pi, so the complaint falls on column 2. Blank text is reported without a place.
    const std::pair<const char*, const char*> cases[] = {
        {"", "qasm: missing angle parameter"},
        {"   ", "qasm: missing angle parameter"},
        {"pi pi", "qasm: 1:4: unexpected 'pi' in angle expression"},
        {"2pi", "qasm: 1:2: unexpected 'pi' in angle expression"},
        {"1,2", "qasm: 1:2: unexpected ',' in angle expression"},
        {"pi*", "qasm: 1:4: expected an angle expression, found end of input"},
        {"()", "qasm: 1:2: expected an angle expression, found ')'"},
        {"(pi", "qasm: 1:4: expected ')' in angle expression, found end of input"},
        {"sin pi", "qasm: 1:5: expected '(' after sin, found 'pi'"},
        {"sqrt(2", "qasm: 1:7: expected ')' to close sqrt(, found end of input"},
        {"2^", "qasm: 1:3: expected an angle expression, found end of input"},
        {"1e999", "qasm: 1:1: number out of range: 1e999"},
        {"1 $ 2", "qasm: 1:3: unexpected character '$'"},
        {"1 \xcf\x80", "qasm: 1:3: unexpected character '\xcf\x80'"},
        {"x\xff", "qasm: 1:2: invalid UTF-8 byte \\xff"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
}

TEST(angle, nesting_is_capped_instead_of_overflowing_the_stack) {
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    // With a cap of 256, the 257th parenthesis is the first one refused, hence column 257. Minus
    // signs count the same way.
    EXPECT_EQ(failure(deep), "qasm: 1:257: angle expression nested too deeply");
    EXPECT_EQ(failure(std::string(100000, '-') + "1"), "qasm: 1:257: angle expression nested too deeply");
    // This and the next case ask just for a failure and leave its message and place open.
    EXPECT_NE(failure(std::string(100000, '+') + "1"), "no error");
    EXPECT_NE(failure("2^" + std::string(100000, '-') + "1"), "no error");
    std::string calls;
    for (int i = 0; i < 1000; ++i) calls += "sin(";
    EXPECT_NE(failure(calls + "1" + std::string(1000, ')')), "no error");
    const std::string fine = std::string(60, '(') + "1" + std::string(60, ')');
    EXPECT_EQ(parse_angle(fine, nullptr), 1.0);
}

TEST(lexical, tokens_carry_line_and_column) {
    // A tab or a multi-byte character counts as one column, and the line break inside the block
    // comment counts as a line, which puts h at 3:7. The end token has empty text and sits just
    // past ==, at 4:8.
    const std::vector<Token> tokens = tokenize("qreg q[2]; // note π\n  /* a\n b */ h q[0];\r\n\tcx->==");
    std::vector<std::string> seen;
    for (const Token& t : tokens) seen.push_back(t.text + "@" + std::to_string(t.pos.line) + ":" + std::to_string(t.pos.column));
    EXPECT_EQ(seen, (std::vector<std::string>{"qreg@1:1", "q@1:6", "[@1:7", "2@1:8", "]@1:9", ";@1:10", "h@3:7",
                                              "q@3:9", "[@3:10", "0@3:11", "]@3:12", ";@3:13", "cx@4:2", "->@4:4",
                                              "==@4:6", "@4:8"}));
    std::vector<TokenKind> kinds;
    // 1e has no exponent digits, so it splits into the integer 1 and the identifier e.
    for (const Token& t : tokenize("\"é\" 1.5e-3 2 .5 1e")) kinds.push_back(t.kind);
    EXPECT_EQ(kinds, (std::vector<TokenKind>{TokenKind::string, TokenKind::real, TokenKind::integer, TokenKind::real,
                                             TokenKind::integer, TokenKind::identifier, TokenKind::end}));
    EXPECT_THROW(tokenize("h /* open"), std::runtime_error);
    EXPECT_THROW(tokenize("include \"open"), std::runtime_error);
    EXPECT_EQ(trim(" \t\r\n x y \v\f"), "x y");
    // Byte 0xA0 is a space in some single-byte locales; trim has to leave it alone.
    EXPECT_EQ(trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(writer, format_angle) {
    struct Case {
        double value;
        const char* text;
    };
    // This form rounds: pi/24 comes out with 15 significant digits, and 1e-13 becomes 0 while
    // 5e-12 is kept.
    const Case cases[] = {
        {kPi, "pi"},          {-kPi / 2, "-pi/2"},   {3 * kPi / 4, "3*pi/4"},
        {2 * kPi, "2*pi"},    {5 * kPi / 12, "5*pi/12"}, {kPi / 7, "pi/7"},
        {0.3 * kPi, "3*pi/10"}, {kPi / 24, "0.130899693899575"}, {1, "1"},
        {0.1, "0.1"},         {-0.5, "-0.5"},        {1e-5, "1e-05"},
        {5e-12, "5e-12"},     {1e-13, "0"},          {-0.0, "0"},
        {1e20, "1e+20"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_angle(c.value), c.text) << c.value;
}

TEST(writer, exact_angles_read_back_to_the_same_double) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {kPi, "pi"},  {-kPi / 2, "-pi/2"},  {3 * kPi / 4, "3*pi/4"}, {kPi / 3, "pi/3"},  {0.0, "0"},
        {-0.0, "-0.0"}, {0.1, "0.1"},       {1e-13, "1e-13"},       {kPi / 24, "0.annotated"},
        {std::nextafter(kPi, 4.0), "3.1415926535897936"}, {5e-324, "5e-324"}, {inf, "1/0"}, {-inf, "-1/0"},
    };
    for (const auto& [value, text] : cases) {
        const std::string written = format_angle_exact(value);
        // The marker stands for a decimal text that is not spelled out; its row still has to
        // survive the round trip below.
        if (std::string(text) != "0.annotated") {
            EXPECT_EQ(written, text);
        }
        // Bits are compared because == would accept 0.0 for -0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(parse_angle(written, nullptr)), std::bit_cast<std::uint64_t>(value))
            << written;
    }
    EXPECT_THROW(format_angle_exact(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);

    // The fixed seed makes a failure repeatable. Half of the values stay plain draws, a quarter
    // are scaled by a power of two with an exponent from -1000 to 999, and a quarter are fractions
    // of pi with numerators up to 24 and denominators up to 12.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-10.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        double value = angle(rng);
        if (i % 4 == 1) value = std::ldexp(value, static_cast<int>(rng() % 2000) - 1000);
        if (i % 4 == 2) value = kPi * static_cast<double>(rng() % 25) / static_cast<double>(1 + rng() % 12);
        const std::string written = format_angle_exact(value);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(parse_angle(written, nullptr)), std::bit_cast<std::uint64_t>(value))
            << written;
    }
}

}  // namespace
}  // namespace zel::qasm
