#include "circuit/pi_fraction.h"

#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>

namespace zel {

std::string format_pi_angle(double x, std::string_view pi, std::string_view times, int precision) {
    if (std::fabs(x) < 1e-12) return "0";
    const double r = x / std::acos(-1.0);
    for (std::int32_t i = 1; i <= 12; ++i) {
        const double v = i * r;
        const double rounded = std::round(v);  // halfway cases away from zero
        // Past 2^20 a double's spacing nears the tolerance below, so whether k*pi/i read back is
        // recognised again would depend on its last bits: such angles are written as numbers.
        if (!(std::fabs(rounded) <= 1048576.0)) continue;
        const auto n = static_cast<std::int32_t>(rounded);
        if (n == 0 || !(std::fabs(v - n) < 1e-9)) continue;
        const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(n));
        std::string text = n < 0 ? "-" : "";
        if (magnitude != 1) text += std::to_string(magnitude) + std::string(times);
        text += pi;
        if (i != 1) text += "/" + std::to_string(i);
        return text;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(precision);
    out << x;
    return out.str();
}

}  // namespace zel
