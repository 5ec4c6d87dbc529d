/*
 * Checks angle expressions on their own and then inside circuits. The first tests build them with
 * parameter, constant, combine and negate and compare evaluation, text, coefficients and
 * substitution with results worked out by hand. The later ones record such expressions as gate
 * angles, then bind, order, append, encode and decode the circuits. The outcome is judged by
 * same_structure against a twin built from plain floats, or by the parameter list. Malformed input
 * must end in std::invalid_argument, and the byte tests damage a real encoding instead of writing
 * one by hand.
 */
#include "circuit/parameter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "circuit/circuit.h"
#include "circuit/compare.h"
#include "circuit/serialize.h"

namespace zel {
namespace {

using Op = AngleExpr::Op;

AngleExpr num(double x) { return AngleExpr::constant(x); }

// The same arithmetic, once on expressions and once on floats, must give the same bits: a quotient by 3
// is not a product by 1/3, and (t + 0.1) * 2 is not 2t + 0.2.
TEST(parameter, evaluation_repeats_the_float_arithmetic) {
    const AngleExpr t = AngleExpr::parameter("t");
    const AngleExpr p = AngleExpr::parameter("p");
    // The fixed seed repeats the same draws on every run with a given standard library, so a
    // failing case can be reproduced.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> uniform(-7.0, 7.0);
    for (int i = 0; i < 200; ++i) {
        const double tv = uniform(rng), pv = uniform(rng);
        struct Case {
            AngleExpr e;
            double expected;
        } cases[] = {
            {AngleExpr::combine(t, Op::divide, num(3.0)), tv / 3.0},
            {AngleExpr::combine(AngleExpr::combine(t, Op::add, num(0.1)), Op::multiply, num(2.0)), (tv + 0.1) * 2.0},
            {AngleExpr::combine(AngleExpr::combine(AngleExpr::combine(t, Op::divide, num(2.0)), Op::subtract, p),
                                Op::add, num(0.3)),
             tv / 2.0 - pv + 0.3},
            {AngleExpr::combine(num(0.7), Op::subtract, AngleExpr::negate(p)), 0.7 - (-pv)},
        };
        for (const Case& c : cases) {
            std::vector<double> values;
            // evaluate wants its values aligned with the expression's own names, and the cases
            // differ there: the first two name only t, the third t and p, the last only p.
            for (const std::string& name : c.e.names) values.push_back(name == "t" ? tv : pv);
            const double got = c.e.evaluate(values);
            // Comparing bits is stricter than == on doubles, which takes 0.0 and -0.0 as equal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.expected)) << c.e.text();
        }
    }
}

TEST(parameter, text_coefficients_and_substitution) {
    const AngleExpr t = AngleExpr::parameter("theta");
    const AngleExpr p = AngleExpr::parameter("phi");
    const AngleExpr e = AngleExpr::combine(
        AngleExpr::combine(AngleExpr::combine(t, Op::divide, num(2.0)), Op::subtract, p), Op::add, num(0.3));
    EXPECT_EQ(e.text(), "theta/2 - phi + 0.3");
    // The parentheses around the right operand must stay: without them the text would read as
    // theta - phi + 1, a different angle.
    EXPECT_EQ(AngleExpr::combine(t, Op::subtract, AngleExpr::combine(p, Op::add, num(1.0))).text(),
              "theta - (phi + 1)");
    EXPECT_EQ(AngleExpr::negate(AngleExpr::combine(t, Op::add, p)).text(), "-(theta + phi)");
    // The constant term comes first, then one coefficient per name in the order of names: theta/2
    // gives 0.5 and the subtracted phi gives -1.
    EXPECT_EQ(e.coefficients(), (std::vector<double>{0.3, 0.5, -1.0}));
    // theta - theta still names theta, with coefficient 0.
    EXPECT_EQ(AngleExpr::combine(t, Op::subtract, t).coefficients(), (std::vector<double>{0.0, 0.0}));

    // Substituting phi leaves theta/2 - 0.25 + 0.3 and drops phi from the names, so a single value
    // completes it: at 1.5 that is 0.75 - 0.25 + 0.3.
    const AngleExpr half = e.substitute({{"phi", 0.25}});
    EXPECT_EQ(half.names, std::vector<std::string>{"theta"});
    const double theta = 1.5;
    EXPECT_EQ(half.evaluate(std::span<const double>(&theta, 1)), 1.5 / 2.0 - 0.25 + 0.3);
}

TEST(parameter, non_affine_and_malformed_expressions_are_refused) {
    const AngleExpr t = AngleExpr::parameter("t");
    // A product of two symbolic sides is quadratic, and a symbolic divisor is not affine either.
    EXPECT_THROW(AngleExpr::combine(t, Op::multiply, t), std::invalid_argument);
    EXPECT_THROW(AngleExpr::combine(num(1.0), Op::divide, t), std::invalid_argument);
    EXPECT_THROW(AngleExpr::parameter(""), std::invalid_argument);
    // The byte 0xff occurs in no valid UTF-8 text.
    EXPECT_THROW(AngleExpr::parameter("\xff"), std::invalid_argument);
    AngleExpr broken = t;
    // The program of a lone parameter leaves one value, so an add appended to it lacks its second
    // operand.
    broken.steps.push_back({Op::add, 0.0, 0});
    EXPECT_THROW(broken.evaluate(std::vector<double>{1.0}), std::invalid_argument);
}

// A circuit with parameters in gates and in a block appended twice; its parameters in order of first
// appearance, and a bound copy equal to the same circuit built with floats.
TEST(parameter, binding_equals_building_with_floats) {
    const AngleExpr a = AngleExpr::parameter("a");
    const AngleExpr b = AngleExpr::parameter("b");
    Circuit sub(2, "layer");
    sub.ry(0, AngleExpr::combine(b, Op::divide, num(3.0)));
    sub.cp(0, 1, a);
    Circuit c(3);
    c.rx(2, AngleExpr::combine(num(2.0), Op::multiply, a));
    c.append(sub, {1, 2}, "");
    c.append(sub, {0, 1}, "");
    c.u(0, b, 0.5, AngleExpr::negate(a));
    // The block meets b before a, but the outer rx comes ahead of both appends and names a, so a
    // leads; the second append of the block adds no name again.
    EXPECT_EQ(c.parameters(), (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(c.require_bound("run"), std::invalid_argument);

    const double av = 0.37, bv = -1.1;
    // The twin does each division, product and negation on floats in the same form as the
    // expressions, so that the bound angles can match it exactly.
    Circuit sub_f(2, "layer");
    sub_f.ry(0, bv / 3.0);
    sub_f.cp(0, 1, av);
    Circuit f(3);
    f.rx(2, 2.0 * av);
    f.append(sub_f, {1, 2}, "");
    f.append(sub_f, {0, 1}, "");
    f.u(0, bv, 0.5, -av);
    const Circuit bound = c.bind(std::vector<double>{av, bv});
    EXPECT_TRUE(same_structure(bound, f));
    EXPECT_TRUE(bound.parameters().empty());
    EXPECT_NO_THROW(bound.require_bound("run"));

    // Binding by name may leave parameters open, and the one positional value that follows then
    // belongs to a.
    const Circuit partial = c.bind(std::unordered_map<std::string, double>{{"b", bv}});
    EXPECT_EQ(partial.parameters(), std::vector<std::string>{"a"});
    EXPECT_TRUE(same_structure(partial.bind(std::vector<double>{av}), f));
    // Positional binding needs a value for each parameter, and binding by name refuses a name the
    // circuit does not have.
    EXPECT_THROW(c.bind(std::vector<double>{av}), std::invalid_argument);
    EXPECT_THROW(c.bind(std::unordered_map<std::string, double>{{"zz", 1.0}}), std::invalid_argument);
    EXPECT_FALSE(same_structure(c, f));
}

// A circuit converted from a library that sorts its parameters binds positionally in that library's
// order; the order survives partial binds and later appends, and only a permutation is accepted.
TEST(parameter, a_chosen_order_is_what_positional_values_follow) {
    const AngleExpr a = AngleExpr::parameter("a");
    const AngleExpr b = AngleExpr::parameter("b");
    const AngleExpr c_ = AngleExpr::parameter("c");
    Circuit c(1);
    c.ry(0, c_);
    c.rz(0, b);
    c.rx(0, a);
    // The records name c, then b, then a, so this order is the reverse of first appearance.
    c.order_parameters({"a", "b", "c"});
    EXPECT_EQ(c.parameters(), (std::vector<std::string>{"a", "b", "c"}));
    Circuit f(1);
    f.ry(0, 0.3);
    f.rz(0, 0.2);
    f.rx(0, 0.1);
    // Values follow the chosen order, not the records: 0.1 goes to a in the rx, 0.2 to b in the rz
    // and 0.3 to c in the ry.
    EXPECT_TRUE(same_structure(c.bind(std::vector<double>{0.1, 0.2, 0.3}), f));
    const Circuit partial = c.bind(std::unordered_map<std::string, double>{{"b", 0.2}});
    EXPECT_EQ(partial.parameters(), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(same_structure(partial.bind(std::vector<double>{0.1, 0.3}), f));
    Circuit outer(1);
    outer.append(c, {0}, "");
    EXPECT_EQ(outer.parameters(), c.parameters());
    EXPECT_EQ(outer.decompose().parameters(), c.parameters());
    // Through bytes, also as a block; the records' own order writes the bytes it always wrote.
    EXPECT_EQ(decode_circuit(encode_circuit(c)).parameters(), c.parameters());
    EXPECT_EQ(decode_circuit(encode_circuit(outer)).parameters(), c.parameters());
    // Ordering the copy back to c, b, a restores the order of first appearance, so its bytes must
    // equal those of a circuit that was never ordered.
    Circuit natural = c;
    natural.order_parameters({"c", "b", "a"});
    Circuit plain(1);
    plain.ry(0, c_);
    plain.rz(0, b);
    plain.rx(0, a);
    EXPECT_EQ(encode_circuit(natural), encode_circuit(plain));
    EXPECT_NE(encode_circuit(c), encode_circuit(plain));
    const std::string bytes = encode_circuit(c);
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_THROW(decode_circuit(std::string_view(bytes).substr(0, size)), std::invalid_argument) << size;
    // The order item (the last text "c") names a parameter the circuit after it lacks.
    std::string foreign = bytes;
    // The explicit length of 9 keeps the NUL bytes, at which a string built from the bare literal
    // would stop. Eight bytes precede the letter, so offset 8 is the name itself, and changing it
    // in place moves nothing else.
    const std::size_t at = foreign.rfind(std::string("\x01\0\0\0\0\0\0\0c", 9));
    ASSERT_NE(at, std::string::npos);
    foreign[at + 8] = 'z';
    EXPECT_THROW(decode_circuit(foreign), std::invalid_argument);
    // A parameter first met after the ordering goes to the end, and the chosen order of the others
    // stays.
    Circuit grown = c;
    grown.h(0);
    grown.rz(0, AngleExpr::parameter("d"));
    EXPECT_EQ(grown.parameters(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The lists fail in different ways: one name too few, one too many, an unknown name, and the
    // right length but with a repeated and c missing. A refused call must leave the previous order
    // in place.
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"a", "b"}, {"a", "b", "c", "c"}, {"a", "b", "z"}, {"a", "a", "b"}}) {
        Circuit copy = c;
        EXPECT_THROW(copy.order_parameters(wrong), std::invalid_argument);
        EXPECT_EQ(copy.parameters(), c.parameters());
    }
}

TEST(parameter, encoding_carries_expressions_only_where_records_have_them) {
    Circuit plain(2);
    plain.rx(0, 0.5);
    Circuit symbolic(2);
    symbolic.rx(0, AngleExpr::parameter("t"));
    // The plain record ends with an empty field list; the symbolic one carries one field.
    EXPECT_LT(encode_circuit(plain).size(), encode_circuit(symbolic).size());

    Circuit sub(1);
    sub.rz(0, AngleExpr::combine(AngleExpr::parameter("t"), Op::subtract, num(0.25)));
    Circuit c(2);
    c.append(sub, {1}, "s");
    c.crx(0, 1, AngleExpr::parameter("u"));
    const std::string bytes = encode_circuit(c);
    const Circuit back = decode_circuit(bytes);
    EXPECT_TRUE(same_structure(back, c));
    EXPECT_EQ(back.parameters(), (std::vector<std::string>{"t", "u"}));
    // Here t is 0.5 and u is 1.5, so the rz inside the block becomes 0.5 - 0.25 = 0.25 on both
    // sides: decoding and then binding must match binding alone.
    EXPECT_TRUE(same_structure(back.bind(std::vector<double>{0.5, 1.5}), c.bind(std::vector<double>{0.5, 1.5})));
    // Every cut is refused, not read past.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_THROW(decode_circuit(bytes.substr(0, cut)), std::invalid_argument) << cut;
}

// Saved expressions come from outside (pickles, byte forms); what no builder could make is refused
// before a message quotes a name cut at a NUL, or a table holds one name twice.
TEST(parameter, names_and_saved_expressions_that_no_builder_makes_are_refused) {
    EXPECT_THROW(AngleExpr::parameter(std::string("a\0b", 3)), std::invalid_argument);
    // The program has three steps, zq, zr and add, with the names at indices 0 and 1; the edits
    // below rely on these positions.
    const AngleExpr sum = AngleExpr::combine(AngleExpr::parameter("zq"), Op::add, AngleExpr::parameter("zr"));
    EXPECT_NO_THROW(check_expression(sum));
    EXPECT_NO_THROW(check_expression(AngleExpr{}));  // a plain number
    // Each edit starts from a fresh copy of the valid sum, so every bad expression carries just
    // its own change.
    auto edited = [&](auto change) {
        AngleExpr e = sum;
        change(e);
        return e;
    };
    // In order: a repeated name, an empty one, one holding a NUL, a name no step uses, a step
    // index past the two names, an operation one past negate (6), two values left unjoined without
    // the add, and names without steps.
    for (const AngleExpr& bad : {edited([](AngleExpr& e) { e.names[1] = "zq"; }),
                                 edited([](AngleExpr& e) { e.names[0] = ""; }),
                                 edited([](AngleExpr& e) { e.names[0] = std::string("z\0", 2); }),
                                 edited([](AngleExpr& e) { e.names.push_back("unused"); }),
                                 edited([](AngleExpr& e) { e.steps[1].name = 2; }),
                                 edited([](AngleExpr& e) { e.steps[2].op = static_cast<Op>(7); }),
                                 edited([](AngleExpr& e) { e.steps.pop_back(); }),
                                 edited([](AngleExpr& e) { e.steps.clear(); })})
        EXPECT_THROW(check_expression(bad), std::invalid_argument) << bad.names.size() << " " << bad.steps.size();

    Circuit c(1);
    c.rx(0, sum);
    const std::string bytes = encode_circuit(c);
    // The untouched bytes must decode first, so that the refusals below can only come from the
    // changed name.
    ASSERT_NO_THROW(decode_circuit(bytes));
    const std::size_t second = bytes.find("zr");
    ASSERT_NE(second, std::string::npos);
    // Both replacements are two bytes long like "zr", so the layout of the encoding stays intact
    // and only the name is bad: once a duplicate, once holding a NUL.
    for (const std::string& name : {std::string("zq"), std::string("z\0", 2)}) {
        std::string changed = bytes;
        changed.replace(second, 2, name);
        EXPECT_THROW(decode_circuit(changed), std::invalid_argument) << name.size();
    }
}

}  // namespace
}  // namespace zel
