/*
 * Computes Pauli expectation values by passing one running sum from rank 0 to the last rank, which
 * broadcasts the total. Floating-point addition depends on order, so the ranks add in turn instead
 * of reducing partial sums. While a rank adds, its partner streams amplitudes to it, and this
 * fixes the order of the sends and receives.
 */
#include "distributed/distributed_expval.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "distributed/agreement.h"
#include "statevector/kernels.h"

namespace zel {

double expval(const DistributedState& state, const std::string& pauli) {
    Fingerprint call = call_fingerprint(Collective::expval, state);
    call.add(pauli);
    check_same_call(state.communicator(), call);
    const PauliMasks p = PauliMasks::read(pauli, state.n_qubits());
    const Communicator& comm = state.communicator();
    const int rank = comm.rank();
    double sum = 0.0;
    comm.guarded([&] {
        const State& slice = state.slice();
        const Amplitude* amp = slice.amplitudes.data();
        const std::uint64_t size = slice.size();
        const std::uint64_t offset = state.offset();
        // The low bits of x_mask move an index within the slice and the rest pick the partner
        // rank. With 3 local qubits and x_mask 0b01010, x_local is 2 and the partner is rank ^ 1.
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
        // A lower partner cannot pass the sum on until it has read this slice, so waiting for the
        // sum first would deadlock.
        if (partner < rank) send_slice();  // the partner's turn comes first
        if (rank > 0) comm.receive(&sum, sizeof sum, rank - 1);
        if (partner == rank) {
            for (std::uint64_t i = 0; i < size; ++i) sum += p.term(offset + i, amp[i], amp[i ^ x_local]);
        } else {
            std::vector<Amplitude> theirs(chunk);
            for (std::uint64_t j = 0; j < size / chunk; ++j) {
                comm.receive(theirs.data(), chunk * sizeof(Amplitude), partner);
                for (std::uint64_t t = 0; t < chunk; ++t) {
                    const std::uint64_t i = j * chunk + t;
                    sum += p.term(offset + i, amp[i], theirs[t ^ within]);
                }
            }
        }
        if (rank + 1 < comm.size()) comm.send(&sum, sizeof sum, rank + 1);
        // A higher partner takes the sum before it reads amplitudes. When it is rank + 1, both
        // come from here under one tag, so the sum has to go first.
        if (partner > rank) send_slice();
        comm.broadcast(&sum, sizeof sum, comm.size() - 1);
    });
    return sum;
}

double expval(const DistributedState& state, const Hamiltonian& hamiltonian) {
    Fingerprint call = call_fingerprint(Collective::expval_hamiltonian, state);
    call.add(static_cast<std::uint64_t>(hamiltonian.size()));
    for (const auto& [coefficient, pauli] : hamiltonian) {
        call.add(coefficient);
        call.add(pauli);
    }
    // This covers the coefficients too, which the check inside each single-term call does not see.
    check_same_call(state.communicator(), call);
    return sum_hamiltonian(hamiltonian, [&](const std::string& pauli) { return expval(state, pauli); });
}

}  // namespace zel
