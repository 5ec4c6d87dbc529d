#include "distributed/agreement.h"

#include <stdexcept>

namespace zel {

Fingerprint call_fingerprint(Collective operation, const DistributedState& state) {
    Fingerprint call;
    call.add(static_cast<std::uint64_t>(operation));
    call.add(state.n_qubits());
    call.add(state.circuit_fingerprint);
    return call;
}

void check_same_call(const Communicator& comm, const Fingerprint& call) {
    if (comm.size() == 1) return;
    // The maximum of h and of ~h (that is, ~ the minimum) agree on every rank; they meet only when
    // every rank's h is the same.
    std::uint64_t bounds[2] = {call.value(), ~call.value()};
    comm.max_over_ranks(bounds, 2);
    if (bounds[0] != ~bounds[1])
        throw std::invalid_argument(
            "distributed: the ranks are not making the same call: every rank must call the same operation "
            "(run_distributed, expval, sample, sample_many, counts, gather) in the same order, with the same "
            "circuit and the same arguments");
}

}  // namespace zel
