#include "qasm/angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "qasm/lexical.h"
#include "qasm/writer.h"

namespace zel::qasm {
namespace {

const double kPi = std::acos(-1.0);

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
    const Case cases[] = {
        {"pi/2", kPi / 2},  {" ( pi ) ", kPi}, {"-pi/4", -kPi / 4}, {"3*pi/4", 3 * kPi / 4}, {"2*-pi", -2 * kPi},
        {"1 + + 2", 3},     {"1e3", 1000},     {"-2*3", -6},         {"--1", 1},              {"+-1", -1},
        {".5", 0.5},        {"2.5E+1", 25},    {"1-2-3", -4},        {"8/2/2", 2},            {"1+2*3", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_angle(c.text, nullptr), c.value) << c.text;
    EXPECT_EQ(parse_angle("pi/0", nullptr), std::numeric_limits<double>::infinity());
}

TEST(angle, bindings) {
    const ParamBindings bindings = {{"theta", 1.0}, {"pi", 1.0}};
    EXPECT_EQ(parse_angle("theta/2", &bindings), 0.5);
    EXPECT_EQ(parse_angle("pi", &bindings), kPi);
    EXPECT_EQ(failure("theta"), "qasm: unknown identifier in angle: theta");
    EXPECT_EQ(failure("PI"), "qasm: unknown identifier in angle: PI");
    EXPECT_EQ(failure("sin(pi)"), "qasm: unknown identifier in angle: sin");
}

TEST(angle, failures) {
    EXPECT_EQ(failure(""), "qasm: missing angle parameter");
    EXPECT_EQ(failure("   "), "qasm: missing angle parameter");
    EXPECT_EQ(failure("pi pi"), "qasm: bad angle expression: pi pi");
    EXPECT_EQ(failure("2pi"), "qasm: bad angle expression: 2pi");
    EXPECT_EQ(failure("1,2"), "qasm: bad angle expression: 1,2");
    EXPECT_EQ(failure("pi*"), "qasm: bad angle: pi*");
    EXPECT_EQ(failure("()"), "qasm: bad angle: ()");
    EXPECT_EQ(failure("(pi"), "qasm: missing ')' in angle: (pi");
    EXPECT_EQ(failure("1e999"), "qasm: bad angle: 1e999");
}

TEST(angle, nesting_is_capped_instead_of_overflowing_the_stack) {
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(failure(deep), "qasm: angle expression nested too deeply");
    EXPECT_EQ(failure(std::string(100000, '-') + "1"), "qasm: angle expression nested too deeply");
    const std::string fine = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_EQ(parse_angle(fine, nullptr), 1.0);
    EXPECT_EQ(parse_angle(std::string(100000, '+') + "1", nullptr), 1.0);  // plus signs do not recurse
}

TEST(angle, lists) {
    EXPECT_EQ(parse_angle_list("pi, ,0", nullptr), (std::vector<double>{kPi, 0.0}));
    EXPECT_TRUE(parse_angle_list("", nullptr).empty());
    EXPECT_THROW(parse_angle_list("1, x", nullptr), std::runtime_error);
}

TEST(lexical, helpers) {
    EXPECT_EQ(split_list("a, ,b", ','), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_list(" ", ',').empty());
    EXPECT_EQ(leading_identifier("cx q[0],q[1]"), "cx");
    EXPECT_EQ(leading_identifier("u3(0,0,0) q[0]"), "u3");
    EXPECT_EQ(leading_identifier("(x)"), "");
    EXPECT_EQ(trim(" \t\r\n x y \v\f"), "x y");
    // Bytes above 127 are never letters or blanks, whatever the process locale says.
    EXPECT_EQ(leading_identifier("ab\xc3\xa9"), "ab");
    EXPECT_EQ(trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(writer, format_angle) {
    struct Case {
        double value;
        const char* text;
    };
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

}  // namespace
}  // namespace zel::qasm
