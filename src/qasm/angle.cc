/*
 * Parses angle text by recursive descent into a flat list of postfix steps, then computes it with
 * a stack of doubles. Each grammar level calls the next tighter one and emits its operator after
 * its operands, so -2^2 becomes 2, 2, power, negate and gives -4. Names stay unresolved until
 * evaluation, so one parsed expression can be evaluated with different bindings. Errors in either
 * phase go through qasm_fail, with the token's position where there is one.
 */
#include "qasm/angle.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <utility>

namespace zel::qasm {
namespace {

using Op = ExpressionStep::Op;

// strtod in the classic locale, whatever LC_NUMERIC the host interpreter has chosen.
double classic_strtod(const char* text, char** end) {
    // Created on the first call and kept for the life of the process, so later numbers don't pay
    // for a new locale.
    static locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text, end, classic);
}

// These names are matched before parameter names, so one of them must be followed by a parenthesis
// and can't be used as a parameter.
const std::pair<const char*, Op> kFunctions[] = {
    {"sin", Op::sin}, {"cos", Op::cos}, {"tan", Op::tan}, {"exp", Op::exp}, {"ln", Op::ln}, {"sqrt", Op::sqrt},
};

class ExpressionParser {
  public:
    explicit ExpressionParser(TokenCursor& cursor) : cursor_(cursor) {}

    // Moves the steps out, so a parser serves one call. It stops at the first token that can't
    // continue the expression and leaves it to the caller.
    Expression parse() {
        sum();
        return std::move(steps_);
    }

  private:
    // Hostile text must not exhaust the stack: parentheses, signs and calls recurse.
    struct Depth {
        int& depth;
        Depth(int& d, Position at) : depth(d) {
            if (++depth > kMaxAngleNesting) qasm_fail(at, "angle expression nested too deeply");
        }
        ~Depth() { --depth; }
    };

    bool at_symbol(std::string_view symbol) const {
        return cursor_.peek().kind == TokenKind::symbol && cursor_.peek().text == symbol;
    }

    void emit(Op op, Position at) { steps_.push_back({op, 0.0, {}, at}); }

    void sum() {
        // Emitting inside the loop makes equal operators group from the left: 8-3-2 becomes 8, 3,
        // subtract, 2, subtract, which is 3.
        product();
        while (at_symbol("+") || at_symbol("-")) {
            const Token& sign = cursor_.next();
            product();
            emit(sign.text == "+" ? Op::add : Op::subtract, sign.pos);
        }
    }

    void product() {
        signed_factor();
        while (at_symbol("*") || at_symbol("/")) {
            const Token& sign = cursor_.next();
            signed_factor();
            emit(sign.text == "*" ? Op::multiply : Op::divide, sign.pos);
        }
    }

    // -2^2 is -(2^2), and 2^-1 is allowed.
    void signed_factor() {
        // Every recursive path passes through here, be it a sign, an exponent, a parenthesis or a
        // call, so this one guard bounds them all. Long chains such as 1+1+1 loop instead and
        // don't add depth.
        const Depth guard(depth_, cursor_.peek().pos);
        if (at_symbol("+")) {
            cursor_.next();
            signed_factor();
        } else if (at_symbol("-")) {
            const Position at = cursor_.next().pos;
            signed_factor();
            emit(Op::negate, at);
        } else {
            power();
        }
    }

    void power() {
        atom();
        if (at_symbol("^")) {
            const Position at = cursor_.next().pos;
            // Taking the exponent from signed_factor admits a sign and groups from the right:
            // 2^3^2 is 2^9 = 512.
            signed_factor();
            emit(Op::power, at);
        }
    }

    void atom() {
        const Token& token = cursor_.peek();
        if (token.kind == TokenKind::integer || token.kind == TokenKind::real) {
            cursor_.next();
            char* end = nullptr;
            errno = 0;
            const double value = classic_strtod(token.text.c_str(), &end);
            // strtod may also set ERANGE for numbers too close to zero; the infinity test lets
            // those through and rejects overflow only.
            if (errno == ERANGE && std::isinf(value)) qasm_fail(token.pos, "number out of range: " + token.text);
            steps_.push_back({Op::number, value, {}, token.pos});
        } else if (token.kind == TokenKind::identifier) {
            cursor_.next();
            if (token.text == "pi") {
                steps_.push_back({Op::number, std::acos(-1.0), {}, token.pos});
                return;
            }
            for (const auto& [name, op] : kFunctions) {
                if (token.text != name) continue;
                cursor_.expect("(", "after " + token.text);
                sum();
                cursor_.expect(")", "to close " + token.text + "(");
                emit(op, token.pos);
                return;
            }
            steps_.push_back({Op::name, 0.0, token.text, token.pos});
        } else if (at_symbol("(")) {
            // The depth is counted once per level, by signed_factor.
            cursor_.next();
            sum();
            cursor_.expect(")", "in angle expression");
        } else {
            qasm_fail(token.pos, "expected an angle expression, found " + describe(token));
        }
    }

    TokenCursor& cursor_;
    Expression steps_;
    int depth_ = 0;
};

}  // namespace

Expression parse_expression(TokenCursor& cursor) { return ExpressionParser(cursor).parse(); }

// Expects a non-empty list in the order the parser emits, which ensures that each operator finds
// its operands on the stack and one value is left at the end. With null bindings any name fails.
double evaluate(const Expression& expression, const ParamBindings* bindings) {
    std::vector<double> stack;
    stack.reserve(8);
    for (const ExpressionStep& step : expression) {
        if (step.op == Op::number) {
            stack.push_back(step.value);
            continue;
        }
        if (step.op == Op::name) {
            if (bindings) {
                auto it = bindings->find(step.name);
                if (it != bindings->end()) {
                    stack.push_back(it->second);
                    continue;
                }
            }
            qasm_fail(step.pos, "unknown identifier in angle: " + step.name);
        }
        // The top of the stack is the right operand, or the sole one of a unary step. Unary cases
        // replace it in place and go on to the next step.
        const double b = stack.back();
        switch (step.op) {
            case Op::negate: stack.back() = -b; continue;
            case Op::sin: stack.back() = std::sin(b); continue;
            case Op::cos: stack.back() = std::cos(b); continue;
            case Op::tan: stack.back() = std::tan(b); continue;
            case Op::exp: stack.back() = std::exp(b); continue;
            case Op::ln: stack.back() = std::log(b); continue;
            case Op::sqrt: stack.back() = std::sqrt(b); continue;
            default: break;
        }
        stack.pop_back();
        // After the pop the left operand is on top and is overwritten with the result: for 2-3, b
        // is 3, a is 2 and -1 stays.
        double& a = stack.back();
        switch (step.op) {
            case Op::add: a = a + b; break;
            case Op::subtract: a = a - b; break;
            case Op::multiply: a = a * b; break;
            case Op::divide: a = a / b; break;
            case Op::power: a = std::pow(a, b); break;
            default: break;
        }
    }
    return stack.back();
}

double parse_angle(const std::string& text, const ParamBindings* bindings) {
    const std::vector<Token> tokens = tokenize(text);
    TokenCursor cursor(tokens);
    if (cursor.at_end()) qasm_fail("missing angle parameter");
    const Expression expression = parse_expression(cursor);
    // The parser stops quietly after a complete expression, so leftover tokens, as in "1 2", have
    // to be rejected here.
    if (!cursor.at_end()) qasm_fail(cursor.peek().pos, "unexpected " + describe(cursor.peek()) + " in angle expression");
    return evaluate(expression, bindings);
}

}  // namespace zel::qasm
