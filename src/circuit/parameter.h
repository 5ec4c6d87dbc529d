#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zel {

/// An angle that is an affine function of named parameters. It keeps the arithmetic as written (a
/// postfix program), so that evaluating it does the same floating-point operations, in the same
/// order, as the same expression written with floats.
struct AngleExpr {
    enum class Op : std::uint8_t { parameter, constant, add, subtract, multiply, divide, negate };
    struct Step {
        Op op = Op::constant;
        double value = 0.0;     ///< the number of a constant step
        std::uint32_t name = 0; ///< index into names of a parameter step
    };

    std::vector<Step> steps;         ///< empty: the angle is a plain number, held by the gate's params
    std::vector<std::string> names;  ///< parameters it refers to, in order of first appearance

    /// A lone parameter. Throws std::invalid_argument for a name that check_parameter_name refuses.
    static AngleExpr parameter(std::string name);
    static AngleExpr constant(double value);
    /// a op b for a binary op; throws std::invalid_argument unless the result is affine (a product
    /// needs a constant side, a quotient a constant divisor).
    static AngleExpr combine(const AngleExpr& a, Op op, const AngleExpr& b);
    static AngleExpr negate(const AngleExpr& a);

    bool symbolic() const { return !names.empty(); }
    /// Runs the program, parameter k taking values[k] (values aligned with names).
    double evaluate(std::span<const double> values) const;
    /// The constant term and the coefficient of each name: the derivative for the chain rule.
    std::vector<double> coefficients() const;
    /// The same program with the named parameters replaced by constants; others stay symbols.
    AngleExpr substitute(const std::unordered_map<std::string, double>& values) const;
    /// Text with names, e.g. "theta/2 - phi + 0.3".
    std::string text() const;

    bool operator==(const AngleExpr& other) const;
};

/// Throws std::invalid_argument unless `name` can name a parameter: not empty, UTF-8, and without a NUL
/// character (messages quote names, and a NUL would end them early).
void check_parameter_name(std::string_view name);

/// Throws std::invalid_argument unless an expression read from outside is one a program could have
/// built: valid names, each once and each used, steps that name them, and one affine value (or no
/// steps and no names: a plain number).
void check_expression(const AngleExpr& e);

/// A builder's angle argument: a number, or an expression of parameters (constant ones are folded
/// into their number when the builder records them).
struct Angle {
    double value = 0.0;
    std::shared_ptr<const AngleExpr> expr;  ///< set only for an expression that names a parameter

    Angle() = default;
    Angle(double v) : value(v) {}  // NOLINT(google-explicit-constructor): plain numbers stay plain
    Angle(const AngleExpr& e);     // NOLINT(google-explicit-constructor)
};

/// The parameters of a circuit in order of first appearance, with a lookup by name. Circuits share
/// one table until one of them meets a new name.
struct ParameterTable {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::uint64_t> index;
};

}  // namespace zel
