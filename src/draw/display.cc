/*
 * Turns a state into a short text listing and wraps text for display in HTML. The listing is built
 * in one pass that both collects lines and counts amplitudes.
 */
#include "draw/display.h"

#include <bit>

namespace zel {

std::string state_summary(const State& state, std::uint64_t limit) {
    const std::uint64_t size = state.size();
    // Bits needed for the largest index: size 8 gives bit_width(7) = 3. The guard keeps size - 1
    // from wrapping when size is 0.
    const std::uint64_t n = size <= 1 ? 0 : std::bit_width(size - 1);
    std::string lines;
    std::uint64_t nonzero = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        // NaN is not zero: a state that holds one shows it.
        if (state[i] == std::complex<double>(0.0, 0.0)) continue;
        // Counting goes on past the limit, because the head and the last line need the full total.
        if (++nonzero <= limit) lines += basis_label(i, n) + ": " + format_amplitude(state[i]) + "\n";
    }
    std::string text = "State of " + std::to_string(n) + (n == 1 ? " qubit" : " qubits") + ", " +
                       std::to_string(nonzero) + " nonzero " + (nonzero == 1 ? "amplitude" : "amplitudes") +
                       " of " + std::to_string(size) + "\n" + lines;
    if (nonzero > limit)
        text += "… " + std::to_string(nonzero - limit) + " more nonzero " +
                (nonzero - limit == 1 ? "amplitude" : "amplitudes") + " not shown\n";
    return text;
}

std::string html_preformatted(std::string_view text) {
    std::string out = "<pre style=\"font-family: monospace; white-space: pre; line-height: normal\">";
    // Working byte by byte leaves UTF-8 intact, since the bytes of a multibyte character never
    // equal an ASCII one.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out + "</pre>";
}

}  // namespace zel
