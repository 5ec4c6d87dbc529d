#pragma once

#include <map>
#include <string>
#include <vector>

namespace zel::qasm {

/// Formal parameter names of a user gate bound to their values in radians.
using ParamBindings = std::map<std::string, double>;

/// Evaluates + - * / over numbers, pi, bound names and parentheses, with unary signs.
/// Failures are "qasm: " runtime errors; nesting beyond a fixed depth is refused.
double parse_angle(const std::string& text, const ParamBindings* bindings);

/// parse_angle over the comma-separated pieces; an empty text gives an empty list.
std::vector<double> parse_angle_list(const std::string& text, const ParamBindings* bindings);

/// The deepest nesting of parentheses and unary minus signs that an angle may have.
inline constexpr int kMaxAngleNesting = 256;

}  // namespace zel::qasm
