#pragma once

#include <string>

namespace zel {

/// An angle as it appears in gate labels: "π/2", "-π/4", "3π/4", or %g with 6 digits.
std::string format_drawing_angle(double x);

}  // namespace zel
