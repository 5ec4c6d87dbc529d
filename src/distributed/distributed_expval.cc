#include "distributed/distributed_expval.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "statevector/kernels.h"

namespace zel {
namespace {

struct PauliMasks {
    std::uint64_t x_mask = 0;
    std::uint64_t z_mask = 0;
    double phase_re = 1.0;
    double phase_im = 0.0;
};

PauliMasks read_pauli(const std::string& pauli, std::uint64_t n) {
    if (pauli.size() != n) throw_pauli_length_error();
    PauliMasks masks;
    std::int32_t y_count = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const char c = pauli_upper(pauli[n - 1 - k]);
        const std::uint64_t bit = std::uint64_t{1} << k;
        switch (c) {
            case 'I': break;
            case 'X': masks.x_mask |= bit; break;
            case 'Y': masks.x_mask |= bit; masks.z_mask |= bit; ++y_count; break;
            case 'Z': masks.z_mask |= bit; break;
            default: throw_pauli_character_error(c);
        }
    }
    static constexpr double kPhase[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
    masks.phase_re = kPhase[y_count % 4][0];
    masks.phase_im = kPhase[y_count % 4][1];
    return masks;
}

// The term that expval adds for index k: Re(sign·phase·a·conj(u)), u the amplitude at k XOR x_mask.
inline double term(const PauliMasks& p, std::uint64_t k, Amplitude a, Amplitude u) {
    const bool odd = std::popcount(k & p.z_mask) & 1;
    const double c_re = odd ? -p.phase_re : p.phase_re;
    const double c_im = odd ? -p.phase_im : p.phase_im;
    const double w_re = c_re * a.real() - c_im * a.imag();
    const double w_im = c_re * a.imag() + c_im * a.real();
    return w_re * u.real() + w_im * u.imag();
}

}  // namespace

double expval(const DistributedState& state, const std::string& pauli) {
    const PauliMasks p = read_pauli(pauli, state.n_qubits());
    const Communicator& comm = state.communicator();
    const int rank = comm.rank();
    double sum = 0.0;
    comm.guarded([&] {
        const State& slice = state.slice();
        const Amplitude* amp = slice.amplitudes.data();
        const std::uint64_t size = slice.size();
        const std::uint64_t offset = state.offset();
        const std::uint64_t x_local = p.x_mask & (size - 1);
        const int partner = rank ^ static_cast<int>(p.x_mask >> state.local_qubits());
        // Chunk j of this rank pairs with chunk j ^ flip of the partner, entry t with entry t ^ within.
        const std::uint64_t chunk = std::min(kExchangeChunk, size);
        const std::uint64_t flip = x_local / chunk;
        const std::uint64_t within = x_local % chunk;
        auto send_slice = [&] {
            for (std::uint64_t j = 0; j < size / chunk; ++j)
                comm.send(amp + (j ^ flip) * chunk, chunk * sizeof(Amplitude), partner);
        };
        if (partner < rank) send_slice();  // the partner's turn comes first
        if (rank > 0) comm.receive(&sum, sizeof sum, rank - 1);
        if (partner == rank) {
            for (std::uint64_t i = 0; i < size; ++i) sum += term(p, offset + i, amp[i], amp[i ^ x_local]);
        } else {
            std::vector<Amplitude> theirs(chunk);
            for (std::uint64_t j = 0; j < size / chunk; ++j) {
                comm.receive(theirs.data(), chunk * sizeof(Amplitude), partner);
                for (std::uint64_t t = 0; t < chunk; ++t) {
                    const std::uint64_t i = j * chunk + t;
                    sum += term(p, offset + i, amp[i], theirs[t ^ within]);
                }
            }
        }
        if (rank + 1 < comm.size()) comm.send(&sum, sizeof sum, rank + 1);
        if (partner > rank) send_slice();
        comm.broadcast(&sum, sizeof sum, comm.size() - 1);
    });
    return sum;
}

double expval(const DistributedState& state, const Hamiltonian& hamiltonian) {
    double total = 0.0;
    for (const auto& [coefficient, pauli] : hamiltonian) total += expval(state, pauli) * coefficient;
    return total;
}

}  // namespace zel
