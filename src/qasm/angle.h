#pragma once

#include <map>
#include <string>
#include <vector>

#include "qasm/lexical.h"

namespace zel::qasm {

/// Formal parameter names of a user gate bound to their values in radians.
using ParamBindings = std::map<std::string, double>;

/// One step of an angle expression in postfix order: evaluation is a loop over a stack of doubles.
struct ExpressionStep {
    enum class Op : std::uint8_t {
        number, name, negate, add, subtract, multiply, divide, power, sin, cos, tan, exp, ln, sqrt,
    };
    Op op = Op::number;
    double value = 0.0;  ///< for `number`
    std::string name;    ///< for `name`: a formal parameter, looked up when evaluated
    Position pos;
};
using Expression = std::vector<ExpressionStep>;

/// Parses one expression: + - * / with unary signs, ^ (binding tighter than a sign, right
/// associative), parentheses, numbers, pi, names and sin, cos, tan, exp, ln, sqrt. It stops before
/// the first token that cannot continue it. Nesting beyond kMaxAngleNesting is refused.
Expression parse_expression(TokenCursor& cursor);

/// The value of an expression; a name must be bound (pi always means pi).
double evaluate(const Expression& expression, const ParamBindings* bindings);

/// Tokenizes and evaluates a whole text holding one expression. Failures are "qasm: " runtime errors.
double parse_angle(const std::string& text, const ParamBindings* bindings);

/// The deepest nesting of parentheses, signs and function calls that an angle may have.
inline constexpr int kMaxAngleNesting = 256;

}  // namespace zel::qasm
