/*
 * Implements angles that are affine in named parameters, stored as small postfix programs. An
 * AngleExpr holds steps, run on a stack, and names, which parameter steps refer to by index.
 * combine and negate build larger programs by appending steps, and evaluate, coefficients and text
 * each replay the same program with numbers, coefficient vectors or strings on the stack.
 * check_expression validates a program as a whole, including the indices that the replaying
 * methods use unchecked.
 */
#include "circuit/parameter.h"

#include <bit>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "circuit/utf8.h"

namespace zel {
namespace {

using Op = AngleExpr::Op;

// Appends b's steps to out, renaming b's parameters into out's name list.
void append_steps(AngleExpr& out, const AngleExpr& b) {
    // With out.names {a, b} and b.names {b, c}, rename becomes {1, 2} and out.names grows to {a,
    // b, c}. Here out and b must be different objects, since out grows while b is being read.
    std::vector<std::uint32_t> rename(b.names.size());
    for (std::size_t k = 0; k < b.names.size(); ++k) {
        std::uint32_t found = 0;
        while (found < out.names.size() && out.names[found] != b.names[k]) ++found;
        if (found == out.names.size()) out.names.push_back(b.names[k]);
        rename[k] = found;
    }
    for (AngleExpr::Step step : b.steps) {
        if (step.op == Op::parameter) step.name = rename[step.name];
        out.steps.push_back(step);
    }
}

std::string number_text(double value) {
    char buffer[64];
    // to_chars writes the shortest digits that read back as the same double and ignores the
    // locale; 64 characters are ample for that.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

[[noreturn]] void malformed() { throw std::invalid_argument("zel: a parameter expression is malformed"); }

}  // namespace

void check_parameter_name(std::string_view name) {
    if (name.empty()) throw std::invalid_argument("zel: a parameter name must not be empty");
    if (!is_valid_utf8(name)) throw std::invalid_argument("zel: a parameter name must be valid UTF-8");
    // NUL is valid UTF-8, so the check above lets it through.
    if (name.find('\0') != std::string_view::npos)
        throw std::invalid_argument("zel: a parameter name must not contain a NUL character");
}

void check_expression(const AngleExpr& e) {
    for (std::size_t k = 0; k < e.names.size(); ++k) {
        check_parameter_name(e.names[k]);
        // With a name listed twice, coefficients would split one parameter over two entries: a + a
        // could give 1 and 1 instead of 2.
        for (std::size_t j = 0; j < k; ++j)
            if (e.names[j] == e.names[k]) malformed();
    }
    std::vector<bool> used(e.names.size(), false);
    for (const AngleExpr::Step& step : e.steps) {
        // Relies on negate being the last enumerator of Op. The index test has to come before
        // used[step.name] here and before coefficients below, which does not repeat it.
        if (step.op > Op::negate || (step.op == Op::parameter && step.name >= e.names.size())) malformed();
        if (step.op == Op::parameter) used[step.name] = true;
    }
    // Each listed name must occur in some step. This also refuses names without steps, while an
    // expression with neither is accepted.
    for (bool u : used)
        if (!u) malformed();
    if (!e.steps.empty()) (void)e.coefficients();  // refuses a program that is not one affine value
}

AngleExpr AngleExpr::parameter(std::string name) {
    check_parameter_name(name);
    AngleExpr e;
    e.names.push_back(std::move(name));
    e.steps.push_back({Op::parameter, 0.0, 0});
    return e;
}

AngleExpr AngleExpr::constant(double value) {
    AngleExpr e;
    e.steps.push_back({Op::constant, value, 0});
    return e;
}

// Refuses the two cases that would leave the affine form, then joins the operands in postfix
// order: a's steps, b's steps, the operator. For (x + 1) * 2 the steps are x, 1, add, 2, multiply.
AngleExpr AngleExpr::combine(const AngleExpr& a, Op op, const AngleExpr& b) {
    if (op == Op::multiply && a.symbolic() && b.symbolic())
        throw std::invalid_argument("zel: a product of two parameters is not an affine angle");
    if (op == Op::divide && b.symbolic())
        throw std::invalid_argument("zel: dividing by a parameter does not give an affine angle");
    // Working on a copy of a also lets a and b be the same object.
    AngleExpr out = a;
    append_steps(out, b);
    out.steps.push_back({op, 0.0, 0});
    return out;
}

AngleExpr AngleExpr::negate(const AngleExpr& a) {
    AngleExpr out = a;
    out.steps.push_back({Op::negate, 0.0, 0});
    return out;
}

// values[k] belongs to names[k], so the caller must pass at least as many values as there are
// names.
double AngleExpr::evaluate(std::span<const double> values) const {
    std::vector<double> stack;
    stack.reserve(8);
    for (const Step& step : steps) {
        switch (step.op) {
            case Op::parameter: stack.push_back(values[step.name]); break;
            case Op::constant: stack.push_back(step.value); break;
            case Op::negate:
                if (stack.empty()) malformed();
                stack.back() = -stack.back();
                break;
            default: {
                if (stack.size() < 2) malformed();
                // The right operand was pushed last and so comes off first; the result then
                // overwrites the left one in place. Swapping them would break subtract and divide.
                const double b = stack.back();
                stack.pop_back();
                double& a = stack.back();
                if (step.op == Op::add) a = a + b;
                else if (step.op == Op::subtract) a = a - b;
                else if (step.op == Op::multiply) a = a * b;
                else a = a / b;
            }
        }
    }
    // A complete program leaves exactly one value. An empty program is refused here, as are
    // operands that no operator joined.
    if (stack.size() != 1) malformed();
    return stack.back();
}

// Replays the program on vectors instead of numbers. For 2*x + 1 with names {x}, 2 is [2, 0] and x
// is [0, 1]; the product is [0, 2], and adding [1, 0] gives [1, 2].
std::vector<double> AngleExpr::coefficients() const {
    // Entry 0 is the constant term, entry k + 1 the coefficient of names[k].
    const std::size_t width = names.size() + 1;
    std::vector<std::vector<double>> stack;
    // Runs parallel to stack: each push and pop must be done on both.
    std::vector<bool> symbolic;
    for (const Step& step : steps) {
        if (step.op == Op::parameter || step.op == Op::constant) {
            std::vector<double> c(width, 0.0);
            if (step.op == Op::parameter) c[step.name + 1] = 1.0;
            else c[0] = step.value;
            stack.push_back(std::move(c));
            symbolic.push_back(step.op == Op::parameter);
            continue;
        }
        if (step.op == Op::negate) {
            if (stack.empty()) malformed();
            for (double& x : stack.back()) x = -x;
            continue;
        }
        if (stack.size() < 2) malformed();
        std::vector<double> b = std::move(stack.back());
        const bool b_symbolic = symbolic.back();
        stack.pop_back();
        symbolic.pop_back();
        std::vector<double>& a = stack.back();
        switch (step.op) {
            case Op::add: for (std::size_t i = 0; i < width; ++i) a[i] += b[i]; break;
            case Op::subtract: for (std::size_t i = 0; i < width; ++i) a[i] -= b[i]; break;
            case Op::multiply:
                // Repeats combine's test because steps may not have been built through combine.
                if (symbolic.back() && b_symbolic) malformed();
                if (symbolic.back()) {
                    for (double& x : a) x *= b[0];
                } else {
                    // The constant is on the left, so its value must be saved before the vector of
                    // b replaces a.
                    const double scale = a[0];
                    a = std::move(b);
                    for (double& x : a) x *= scale;
                }
                break;
            default:  // divide
                if (b_symbolic) malformed();
                for (double& x : a) x /= b[0];
        }
        // The mark stays even when the terms cancel: x - x has coefficient 0 but still counts as
        // symbolic, so multiplying it by y is refused.
        symbolic.back() = symbolic.back() || b_symbolic;
    }
    if (stack.size() != 1) malformed();
    return stack.back();
}

// Replaces bound parameters by constants and renumbers the rest. With names {a, b, c} and b = 0.5,
// a stays 0, c becomes 1 and the steps of b become the constant 0.5. Nothing is folded, so the
// number of steps is unchanged, and values for names that do not occur are ignored.
AngleExpr AngleExpr::substitute(const std::unordered_map<std::string, double>& values) const {
    AngleExpr out;
    std::vector<std::uint32_t> rename(names.size(), 0);
    std::vector<bool> bound(names.size(), false);
    std::vector<double> value(names.size(), 0.0);
    for (std::size_t k = 0; k < names.size(); ++k) {
        auto it = values.find(names[k]);
        if (it != values.end()) {
            bound[k] = true;
            value[k] = it->second;
        } else {
            rename[k] = static_cast<std::uint32_t>(out.names.size());
            out.names.push_back(names[k]);
        }
    }
    for (Step step : steps) {
        if (step.op == Op::parameter) {
            if (bound[step.name]) step = {Op::constant, value[step.name], 0};
            else step.name = rename[step.name];
        }
        out.steps.push_back(step);
    }
    return out;
}

// Each stack entry keeps the precedence of its outermost operator, so brackets are added only when
// a piece is used as an operand. The steps x, 1, add, 2, multiply give "x + 1" with precedence 1,
// then "(x + 1)*2".
std::string AngleExpr::text() const {
    // Precedence: 1 sums, 2 products and quotients, 3 negation, 4 names and numbers.
    struct Piece {
        std::string text;
        int precedence;
    };
    std::vector<Piece> stack;
    for (const Step& step : steps) {
        switch (step.op) {
            case Op::parameter: stack.push_back({names[step.name], 4}); break;
            // A negative constant prints with a leading minus, so it ranks as a negation.
            case Op::constant: stack.push_back({number_text(step.value), step.value < 0 ? 3 : 4}); break;
            case Op::negate: {
                if (stack.empty()) malformed();
                Piece& a = stack.back();
                a.text = "-" + (a.precedence < 3 ? "(" + a.text + ")" : a.text);
                a.precedence = 3;
                break;
            }
            default: {
                if (stack.size() < 2) malformed();
                Piece b = std::move(stack.back());
                stack.pop_back();
                Piece& a = stack.back();
                const bool sum = step.op == Op::add || step.op == Op::subtract;
                const int precedence = sum ? 1 : 2;
                // The right side of - and / needs brackets at its own precedence too.
                const bool right_strict = step.op == Op::subtract || step.op == Op::divide;
                const std::string left = a.precedence < precedence ? "(" + a.text + ")" : a.text;
                // The last condition brackets a negation to the right of a sum, giving a - (-b)
                // instead of a - -b. An added sum needs no brackets, so x + (y + z) prints as x +
                // y + z.
                const std::string right = b.precedence < precedence || (right_strict && b.precedence == precedence) ||
                                                  (sum && b.precedence == 3)
                                              ? "(" + b.text + ")"
                                              : b.text;
                const char* symbol = step.op == Op::add        ? " + "
                                     : step.op == Op::subtract ? " - "
                                     : step.op == Op::multiply ? "*"
                                                               : "/";
                a.text = left + symbol + right;
                a.precedence = precedence;
            }
        }
    }
    if (stack.size() != 1) malformed();
    return stack.back().text;
}

// Compares programs step by step, not by mathematical value: x + 1 and 1 + x differ.
bool AngleExpr::operator==(const AngleExpr& other) const {
    if (steps.size() != other.steps.size() || names.size() != other.names.size()) return false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& a = steps[i];
        const Step& b = other.steps[i];
        if (a.op != b.op) return false;
        // Comparing bits makes a NaN equal to an identical NaN and keeps 0.0 apart from -0.0.
        if (a.op == Op::constant && std::bit_cast<std::uint64_t>(a.value) != std::bit_cast<std::uint64_t>(b.value))
            return false;
        // Compares the names themselves, so the same steps match even if the two name lists are
        // ordered differently.
        if (a.op == Op::parameter && names[a.name] != other.names[b.name]) return false;
    }
    return true;
}

Angle::Angle(const AngleExpr& e) {
    // Only a symbolic expression is kept, behind a shared pointer to const; any other is reduced
    // to a plain number at once, with no parameter values needed.
    if (e.symbolic()) expr = std::make_shared<const AngleExpr>(e);
    else value = e.evaluate({});
}

}  // namespace zel
