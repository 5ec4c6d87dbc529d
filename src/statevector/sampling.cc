#include "statevector/sampling.h"

namespace zel {
namespace {

struct LazyEngine {
    Engine engine;
    bool seeded = false;

    Engine& get() {
        if (!seeded) {
            std::random_device source;
            engine.seed(static_cast<std::uint32_t>(source()));
            seeded = true;
        }
        return engine;
    }
};

thread_local LazyEngine thread_measure_engine;
thread_local LazyEngine thread_sample_engine;

}  // namespace

Engine& measure_engine() { return thread_measure_engine.get(); }
Engine& sample_engine() { return thread_sample_engine.get(); }

double uniform01(Engine& engine) {
    const std::uint64_t x1 = engine();
    const std::uint64_t x2 = engine();
    const std::uint64_t k = (x2 << 21) | (x1 >> 11);
    return static_cast<double>(k) * 0x1.0p-53;
}

std::uint64_t born_sample(const State& state, Engine& engine) {
    const double r = uniform01(engine);
    double cumulative = 0.0;
    const std::uint64_t n = state.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        const double re = state[i].real();
        const double im = state[i].imag();
        cumulative += re * re + im * im;
        if (cumulative > r) return i;
    }
    return n - 1;
}

std::uint64_t measure(const State& state, std::optional<std::uint32_t> seed) {
    if (seed) {
        Engine engine(*seed);
        return born_sample(state, engine);
    }
    return born_sample(state, measure_engine());
}

MeasurementList extract_measurements(const Circuit& circuit) {
    MeasurementList list;
    list.n_clbits = circuit.n_clbits;
    for (const Node& node : circuit.nodes)
        if (node.gate.kind == GateKind::measure) list.records.emplace_back(node.gate.qubits[0], node.gate.clbit);
    return list;
}

std::vector<std::int32_t> sample_register(const State& state, const MeasurementList& measurements, Engine& engine) {
    const std::uint64_t index = born_sample(state, engine);
    std::vector<std::int32_t> reg(measurements.n_clbits, 0);
    for (const auto& [qubit, clbit] : measurements.records) reg[clbit] = static_cast<std::int32_t>((index >> qubit) & 1);
    return reg;
}

}  // namespace zel
