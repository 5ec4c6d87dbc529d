#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "backends/simulation.h"
#include "statevector/expval.h"
#include "statevector/interrupt.h"
#include "statevector/pauli_sum.h"
#include "statevector/run.h"

namespace zel {
namespace {

// StateType is State, or SingleState in the fast mode's single precision.
template <class StateType>
class StateVectorSimulation final : public Simulation {
  public:
    StateVectorSimulation(StateType state, const Circuit& circuit)
        : state_(std::move(state)), measurements_(extract_measurements(circuit)) {}

    std::string_view name() const override { return "state vector"; }
    std::vector<std::int32_t> sample(Engine& engine) const override {
        return sample_register(state_, measurements_, engine);
    }
    // One pass over the amplitudes per batch. Batches grow with the state so that the passes stay a
    // small part of the work, while their scratch (about 32 bytes a shot) stays near a quarter of the
    // state's own memory; wide registers shrink them so that the rows stay near 64 MiB.
    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        const std::uint64_t width = measurements_.n_clbits;
        const std::uint64_t batch_limit =
            std::min(std::max<std::uint64_t>(std::uint64_t{1} << 16, state_.size() / 8),
                     std::max<std::uint64_t>(1, (std::uint64_t{1} << 26) / std::max<std::uint64_t>(width, 1)));
        std::vector<std::uint64_t> indices;
        std::vector<std::uint8_t> rows;
        for (std::uint64_t done = 0; done < shots;) {
            check_interrupt();
            const std::uint64_t count = std::min(shots - done, batch_limit);
            indices.resize(count);
            born_sample_many(state_, engine, indices);
            rows.resize(count * width);
            for (std::uint64_t i = 0; i < count; ++i) write_register(indices[i], measurements_, rows.data() + i * width);
            sink(rows.data(), count);
            done += count;
        }
    }
    double expval(const std::string& pauli) const override { return zel::expval(state_, pauli); }
    double expval(const PauliSum& hamiltonian, std::uint64_t) const override {
        if constexpr (std::is_same_v<StateType, State>)
            return zel::expval(state_, hamiltonian);
        else
            throw std::invalid_argument(
                "expval: a Hamiltonian object is not taken with precision=\"single\"; pass its terms as a list");
    }

  private:
    StateType state_;
    MeasurementList measurements_;
};

}  // namespace

std::unique_ptr<Simulation> make_statevector_simulation(const Circuit& circuit) {
    return std::make_unique<StateVectorSimulation<State>>(run(circuit), circuit);
}

std::unique_ptr<Simulation> make_statevector_simulation(const Circuit& circuit, const RunOptions& options) {
    if (options.is_default()) return make_statevector_simulation(circuit);
    return std::visit(
        [&](auto&& state) -> std::unique_ptr<Simulation> {
            using StateType = std::decay_t<decltype(state)>;
            return std::make_unique<StateVectorSimulation<StateType>>(std::move(state), circuit);
        },
        run(circuit, options));
}

}  // namespace zel
