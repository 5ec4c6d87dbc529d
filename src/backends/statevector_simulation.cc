#include "backends/simulation.h"
#include "statevector/expval.h"
#include "statevector/run.h"

namespace zel {
namespace {

class StateVectorSimulation final : public Simulation {
  public:
    explicit StateVectorSimulation(const Circuit& circuit)
        : state_(run(circuit)), measurements_(extract_measurements(circuit)) {}

    std::string_view name() const override { return "state vector"; }
    std::vector<std::int32_t> sample(Engine& engine) const override {
        return sample_register(state_, measurements_, engine);
    }
    double expval(const std::string& pauli) const override { return zel::expval(state_, pauli); }

  private:
    State state_;
    MeasurementList measurements_;
};

}  // namespace

std::unique_ptr<Simulation> make_statevector_simulation(const Circuit& circuit) {
    return std::make_unique<StateVectorSimulation>(circuit);
}

}  // namespace zel
