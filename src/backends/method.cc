#include "backends/method.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zel {

std::string_view method_name(Method method) {
    switch (method) {
        case Method::StateVector: return "statevector";
        case Method::Stabilizer: return "stabilizer";
        default: return "auto";
    }
}

bool is_clifford(const Circuit& circuit) {
    // An explicit stack, because blocks nest deeper than the C++ stack; a snapshot shared by many
    // blocks is looked at once.
    std::vector<const Circuit*> pending{&circuit};
    std::unordered_set<const Circuit*> seen{&circuit};
    while (!pending.empty()) {
        const Circuit* current = pending.back();
        pending.pop_back();
        for (const Node& node : current->nodes) {
            const Gate& gate = node.gate;
            if (gate.kind == GateKind::composite) {
                if (!gate.sub) return false;
                if (seen.insert(gate.sub.get()).second) pending.push_back(gate.sub.get());
            } else if (!gate_info(gate.kind).clifford) {
                return false;
            }
        }
    }
    return true;
}

Method chosen_method(const Circuit& circuit) {
    return is_clifford(circuit) ? Method::Stabilizer : Method::StateVector;
}

std::unique_ptr<Simulation> simulate(const Circuit& circuit, Method method) {
    if (method == Method::Auto) method = chosen_method(circuit);
    switch (method) {
        case Method::StateVector:
            return make_statevector_simulation(circuit);
        case Method::Stabilizer:
            if (!is_clifford(circuit))
                throw std::invalid_argument(
                    "stabilizer backend requires a Clifford circuit (it contains a non-Clifford gate); use "
                    "Method::Auto or Method::StateVector");
            return make_stabilizer_simulation(circuit);
        default:
            throw std::logic_error("simulate: unreachable method");
    }
}

std::vector<std::int32_t> sample(const Circuit& circuit, std::optional<std::uint32_t> seed, Method method) {
    if (seed) {
        Engine engine(*seed);
        return simulate(circuit, method)->sample(engine);
    }
    Engine& engine = sample_engine();
    return simulate(circuit, method)->sample(engine);
}

void sample_many(const Circuit& circuit, std::uint64_t shots, std::optional<std::uint32_t> seed, Method method,
                 const ShotSink& sink) {
    if (seed) {
        Engine engine(*seed);
        simulate(circuit, method)->sample_many(engine, shots, sink);
        return;
    }
    Engine& engine = sample_engine();
    simulate(circuit, method)->sample_many(engine, shots, sink);
}

std::vector<std::pair<std::string, std::uint64_t>> counts(const Circuit& circuit, std::uint64_t shots,
                                                          std::optional<std::uint32_t> seed, Method method) {
    const std::uint64_t width = circuit.n_clbits;
    std::vector<std::pair<std::string, std::uint64_t>> sorted;
    // Registers of up to 64 bits are tallied as integers, which is several times faster than text.
    if (width <= 64) {
        std::unordered_map<std::uint64_t, std::uint64_t> tally;
        sample_many(circuit, shots, seed, method, [&](const std::uint8_t* rows, std::uint64_t count) {
            for (std::uint64_t i = 0; i < count; ++i, rows += width) {
                std::uint64_t bits = 0;
                for (std::uint64_t c = 0; c < width; ++c) bits |= std::uint64_t{rows[c]} << c;
                ++tally[bits];
            }
        });
        for (const auto& [bits, n] : tally) {
            std::string key(width, '0');
            for (std::uint64_t c = 0; c < width; ++c) key[width - 1 - c] = static_cast<char>('0' + ((bits >> c) & 1));
            sorted.emplace_back(std::move(key), n);
        }
    } else {
        std::unordered_map<std::string, std::uint64_t> tally;
        std::string key(width, '0');
        sample_many(circuit, shots, seed, method, [&](const std::uint8_t* rows, std::uint64_t count) {
            for (std::uint64_t i = 0; i < count; ++i, rows += width) {
                for (std::uint64_t c = 0; c < width; ++c) key[width - 1 - c] = static_cast<char>('0' + rows[c]);
                ++tally[key];
            }
        });
        sorted.assign(tally.begin(), tally.end());
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

double expval(const Circuit& circuit, const std::string& pauli, Method method) {
    return simulate(circuit, method)->expval(pauli);
}

double expval(const Circuit& circuit, const Hamiltonian& hamiltonian, Method method) {
    const auto sim = simulate(circuit, method);
    double total = 0.0;
    for (const auto& [coefficient, pauli] : hamiltonian) total += sim->expval(pauli) * coefficient;
    return total;
}

}  // namespace zel
