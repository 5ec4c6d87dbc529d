/*
 * Validates in one forward pass: each lead byte fixes the sequence length and the second byte's
 * range, and the first violation ends the scan.
 */
#include "circuit/utf8.h"

#include <cstdint>

namespace zel {

bool is_valid_utf8(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint8_t low = 0x80;  // bounds of the second byte, which rule out overlongs and surrogates
        std::uint8_t high = 0xBF;
        // C0 and C1 could only begin overlong forms, so they are rejected below along with stray
        // continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            // F4 90 would start U+110000, one past the last code point.
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Keeps the reads below in bounds; i < n here, so the subtraction cannot wrap.
        if (n - i < length) return false;
        const auto second = static_cast<std::uint8_t>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

}  // namespace zel
