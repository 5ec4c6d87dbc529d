#pragma once

#include <string>
#include <string_view>

namespace zel {

/// An angle for people and for other tools: "0" below 1e-12; n·π/i for the first denominator
/// i = 1…12 whose multiple lies within 1e-9 of a non-zero 32-bit integer n, written with the given
/// symbol for π and the given multiplication sign ("3*pi/4", "3π/4"); otherwise the number in %g
/// style with the given precision, in the classic locale.
std::string format_pi_angle(double x, std::string_view pi, std::string_view times, int precision);

}  // namespace zel
