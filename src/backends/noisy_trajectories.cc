#include "backends/noisy_trajectories.h"

#include <algorithm>
#include <stdexcept>

#include "backends/channel_kernels.h"
#include "backends/trajectories.h"
#include "circuit/channel.h"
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
        pauli_static_ = !program_.collapse_measurements;
        for (const TrajectoryStep& s : program_.steps) {
            if (s.kind != TrajectoryStep::Kind::channel) continue;
            if (!is_pauli_channel(s.channel.kind)) pauli_static_ = false;
            probabilities_.push_back(pauli_static_ ? pauli_probabilities(s.channel) : std::vector<double>{});
        }
        if (pauli_static_) {
            ideal_ = prefix_;
            for (std::size_t i = start_; i < program_.steps.size(); ++i)
                if (program_.steps[i].kind == TrajectoryStep::Kind::segment)
                    run_blocked(ideal_, *program_.steps[i].segment, nullptr);
        }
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
            "expval: a noisy circuit has no single final state; use method=\"density_matrix\" for the exact value, "
            "or pass shots= to average trajectories");
    }

  private:
    void shot(Engine& engine, std::uint8_t* row) const {
        std::vector<std::uint8_t> bits(program_.n_clbits, 0);
        if (pauli_static_) {
            // The Paulis do not depend on the state, so each shot draws its pattern first, as the walk
            // would draw it; the shots without an error (most, at low noise) share the ideal state.
            std::vector<std::size_t> picks(probabilities_.size());
            bool any = false;
            for (std::size_t k = 0; k < picks.size(); ++k) {
                picks[k] = pick_pauli(probabilities_[k], uniform01(engine));
                any = any || picks[k] != 0;
            }
            if (!any) {
                finish(ideal_, engine, bits);
            } else {
                State state = prefix_;
                std::size_t k = 0;
                for (std::size_t i = 0; i < program_.steps.size(); ++i) {
                    const TrajectoryStep& s = program_.steps[i];
                    if (s.kind == TrajectoryStep::Kind::channel) {
                        apply_pauli_code(state, s.channel.qubits, picks[k++]);
                    } else if (s.kind == TrajectoryStep::Kind::segment && i >= start_) {
                        run_blocked(state, *s.segment, nullptr);
                    }
                }
                finish(state, engine, bits);
            }
            std::copy(bits.begin(), bits.end(), row);
            return;
        }
        State state = prefix_;
        run_steps(program_, start_, state, bits, engine, nullptr);
        finish(state, engine, bits);
        std::copy(bits.begin(), bits.end(), row);
    }

    // A static circuit's deferred measurements: one Born draw, then the readout flips in order.
    void finish(const State& state, Engine& engine, std::vector<std::uint8_t>& bits) const {
        if (!program_.collapse_measurements) {
            const std::uint64_t index = born_sample(state, engine);
            for (const TrajectoryStep& s : program_.steps) {
                if (s.kind != TrajectoryStep::Kind::measure) continue;
                bits[s.clbit] = static_cast<std::uint8_t>(((index >> s.qubit) & 1) ^ read_flip(s.channel.flip, engine));
            }
        }
    }

    TrajectoryProgram program_;
    State prefix_;
    std::size_t start_ = 0;
    bool pauli_static_ = false;  // static, every channel a Pauli channel
    std::vector<std::vector<double>> probabilities_;
    State ideal_;  // the final state of the shots that draw no error
};

}  // namespace

std::unique_ptr<Simulation> make_noisy_trajectory_simulation(const Circuit& circuit) {
    return std::make_unique<NoisyTrajectorySimulation>(circuit);
}

}  // namespace zel
