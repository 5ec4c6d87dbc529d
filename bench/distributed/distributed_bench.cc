// Times the distributed state vector on the ranks it is launched with:
//   mpirun -n R distributed_bench [min_n] [max_n]
// For each n: a gate on a local qubit, a gate on a global qubit (exchange of half a slice with the
// partner rank, then the kernel), the bytes each rank sent for it and their ratio to the minimum
// (half a slice), and a whole layer (h on every qubit, then a cx ladder) run by the engine.
// Times are the slowest rank's best of three.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "distributed/distributed_run.h"
#include "distributed/distributed_state.h"
#include "statevector/executor.h"
#include "statevector/kernels.h"

using namespace zel;

namespace {

double slowest_best(const std::function<void()>& work, int reps) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        MPI_Barrier(MPI_COMM_WORLD);
        const auto start = std::chrono::steady_clock::now();
        work();
        MPI_Barrier(MPI_COMM_WORLD);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    MPI_Allreduce(MPI_IN_PLACE, &best, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t min_n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20;
    const std::uint64_t max_n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 26;
    const Communicator comm;
    if (comm.rank() == 0) {
        std::printf("ranks %d, threads per rank %u\n", comm.size(), num_threads());
        std::printf("%3s %8s %12s %12s %14s %8s %12s %12s %10s\n", "n", "slice", "local(ms)", "global(ms)",
                    "sent/global", "ratio", "layer(ms)", "layer/gate", "layer MB");
    }
    Gate h;
    h.kind = GateKind::h;
    for (std::uint64_t n = min_n; n <= max_n; ++n) {
        DistributedState state(n, comm);
        const std::uint64_t local = state.local_qubits();
        const double uniform = 1.0 / std::sqrt(static_cast<double>(std::uint64_t{1} << n));
        std::fill(state.slice().amplitudes.begin(), state.slice().amplitudes.end(), Amplitude{uniform, 0.0});
        const std::uint64_t top_local[1] = {local - 1};
        const double local_gate = slowest_best([&] { apply_gate(state.slice(), h, top_local); }, 3);
        double global_gate = 0.0;
        double sent_per_exchange = 0.0;
        double ratio = 0.0;
        if (local < n) {
            const std::uint64_t before = comm.bytes_sent();
            global_gate = slowest_best(
                [&] {
                    state.exchange_positions(local - 1, n - 1);
                    apply_gate(state.slice(), h, top_local);
                },
                3);
            sent_per_exchange = static_cast<double>(comm.bytes_sent() - before) / 3.0;
            ratio = sent_per_exchange / (static_cast<double>(state.slice().size()) / 2.0 * sizeof(Amplitude));
        }
        Circuit layer(n);
        for (std::uint64_t q = 0; q < n; ++q) layer.h(q);
        for (std::uint64_t q = 0; q + 1 < n; ++q) layer.cx(q, q + 1);
        std::uint64_t layer_bytes = 0;
        const double layer_time = slowest_best(
            [&] {
                const std::uint64_t before = comm.bytes_sent();
                run_distributed(layer, comm);
                layer_bytes = comm.bytes_sent() - before;
            },
            2);
        if (comm.rank() == 0)
            std::printf("%3llu %8llu %12.3f %12.3f %14.0f %8.3f %12.2f %12.3f %10.1f\n",
                        static_cast<unsigned long long>(n), static_cast<unsigned long long>(state.slice().size()),
                        local_gate * 1e3, global_gate * 1e3, sent_per_exchange, ratio, layer_time * 1e3,
                        layer_time * 1e3 / static_cast<double>(2 * n - 1), static_cast<double>(layer_bytes) / 1e6);
    }
    return 0;
}
