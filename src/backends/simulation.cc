/*
 * Default batched sampling and Hamiltonian expectation, built on the single-shot and single-string
 * virtuals, so a backend that supplies only those gets both.
 */
#include "backends/simulation.h"

#include <algorithm>

#include "statevector/interrupt.h"

namespace zel {

// The plain loop of single shots: the oracle that faster backends are tested against.
void Simulation::sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const {
    std::vector<std::uint8_t> batch;
    std::uint64_t done = 0;
    while (done < shots) {
        batch.clear();
        // The last batch takes what is left: 1500 shots arrive as 1024 and then 476.
        const std::uint64_t count = std::min<std::uint64_t>(shots - done, 1024);
        for (std::uint64_t i = 0; i < count; ++i) {
            // An interrupt here drops the unfinished batch; earlier ones have already reached the
            // sink.
            check_interrupt();
            for (std::int32_t bit : sample(engine)) batch.push_back(static_cast<std::uint8_t>(bit));
        }
        sink(batch.data(), count);
        done += count;
    }
}

double Simulation::expval(const PauliSum& hamiltonian, std::uint64_t n_qubits) const {
    double total = 0.0;
    for (const PauliTerm& term : hamiltonian.terms) total += expval(term.full_string(n_qubits)) * term.coefficient;
    return total;
}

}  // namespace zel
