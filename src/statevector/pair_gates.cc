/*
 * Builds the 4x4 matrix of a two-qubit gate by filling a fixed zero pattern with a few precomputed
 * entries. The rotations use the cosine and sine of half the angle; iswap and ecr use constants.
 */
#include "statevector/pair_gates.h"

#include <cmath>

namespace zel {

std::array<Amplitude, 16> pair_gate_matrix(GateKind kind, double theta) {
    const double c = std::cos(theta * 0.5);
    const double s = std::sin(theta * 0.5);
    const Amplitude o{0.0, 0.0};
    const Amplitude one{1.0, 0.0};
    const Amplitude co{c, 0.0};
    switch (kind) {
        case GateKind::rxx: {
            const Amplitude m{0.0, -s};
            return {co, o, o, m, o, co, m, o, o, m, co, o, m, o, o, co};
        }
        // Y on both qubits maps 00 to -11 but 01 to +10, so the corner entries have the opposite
        // sign to the middle ones, unlike rxx.
        case GateKind::ryy: {
            const Amplitude m{0.0, -s};
            const Amplitude p{0.0, s};
            return {co, o, o, p, o, co, m, o, o, m, co, o, p, o, o, co};
        }
        // Diagonal: the phase depends on parity, so indices 0 and 3 share one value and 1 and 2
        // its conjugate.
        case GateKind::rzz: {
            const Amplitude even{c, -s};
            const Amplitude odd{c, s};
            return {even, o, o, o, o, odd, o, o, o, o, odd, o, o, o, o, even};
        }
        case GateKind::rzx: {
            // exp(-i theta/2 Z0 X1): X flips local bit 1, Z signs by local bit 0.
            const Amplitude m{0.0, -s};
            const Amplitude p{0.0, s};
            return {co, o, m, o, o, co, o, p, m, o, co, o, o, p, o, co};
        }
        case GateKind::iswap: {
            const Amplitude i{0.0, 1.0};
            return {one, o, o, o, o, o, i, o, o, i, o, o, o, o, o, one};
        }
        // Any kind without a case above also lands here, so callers must pass only the supported
        // ones.
        default: {  // ecr
            const double r = inverse_sqrt2();
            const Amplitude a{r, 0.0};
            const Amplitude b{0.0, r};
            const Amplitude nb{0.0, -r};
            return {o, a, o, b, a, o, nb, o, o, b, o, a, nb, o, a, o};
        }
    }
}

}  // namespace zel
