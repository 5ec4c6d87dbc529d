#include "backends/noisy_trajectories.h"

#include <algorithm>
#include <stdexcept>

#include "backends/channel_kernels.h"
#include "backends/trajectories.h"
#include "statevector/interrupt.h"
#include "statevector/run.h"
#include "statevector/state_allocation.h"

namespace zel {
namespace {

class NoisyTrajectorySimulation final : public Simulation {
  public:
    explicit NoisyTrajectorySimulation(const Circuit& circuit) : program_(compile_trajectories(circuit)) {
        prefix_ = zero_state(program_.n_qubits);
        while (start_ < program_.steps.size() && program_.steps[start_].kind == TrajectoryStep::Kind::segment)
            run_blocked(prefix_, *program_.steps[start_++].segment, nullptr);
    }

    std::string_view name() const override { return "state vector"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        std::vector<std::uint8_t> row(program_.n_clbits);
        shot(engine, row.data());
        return {row.begin(), row.end()};
    }

    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        const std::uint64_t width = program_.n_clbits;
        const std::uint64_t batch_limit = std::max<std::uint64_t>(
            1, std::min<std::uint64_t>(4096, (std::uint64_t{1} << 26) / std::max<std::uint64_t>(width, 1)));
        std::vector<std::uint8_t> rows;
        for (std::uint64_t done = 0; done < shots;) {
            const std::uint64_t count = std::min(shots - done, batch_limit);
            rows.resize(count * width);
            for (std::uint64_t i = 0; i < count; ++i) {
                check_interrupt();
                shot(engine, rows.data() + i * width);
            }
            sink(rows.data(), count);
            done += count;
        }
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument(
            "expval: a noisy circuit has no single final state; sample it instead (exact noisy expectation values "
            "need the density-matrix method, which is not available yet)");
    }

  private:
    void shot(Engine& engine, std::uint8_t* row) const {
        State state = prefix_;
        std::vector<std::uint8_t> bits(program_.n_clbits, 0);
        run_steps(program_, start_, state, bits, engine, nullptr);
        if (!program_.collapse_measurements) {
            const std::uint64_t index = born_sample(state, engine);
            for (const TrajectoryStep& s : program_.steps) {
                if (s.kind != TrajectoryStep::Kind::measure) continue;
                bits[s.clbit] = static_cast<std::uint8_t>(((index >> s.qubit) & 1) ^ read_flip(s.channel.flip, engine));
            }
        }
        std::copy(bits.begin(), bits.end(), row);
    }

    TrajectoryProgram program_;
    State prefix_;
    std::size_t start_ = 0;
};

}  // namespace

std::unique_ptr<Simulation> make_noisy_trajectory_simulation(const Circuit& circuit) {
    return std::make_unique<NoisyTrajectorySimulation>(circuit);
}

}  // namespace zel
