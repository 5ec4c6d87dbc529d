/*
 * Answers samples and expectation values from a matrix product state. A static noiseless circuit
 * is run once and its final state is kept for later calls, while a dynamic or noisy one goes to
 * the trajectory backend, because no single final state describes all its shots. Both sampling
 * methods end in draw(), which samples sites first and then carries their bits into the classical
 * register through the measurement list. run_mps makes the same choice for callers who want the
 * state itself, and then gives that of one trajectory.
 */
#include "backends/mps_simulation.h"

#include <algorithm>
#include <complex>
#include <span>
#include <stdexcept>
#include <cstring>
#include <string>
#include <vector>

#include "backends/channel_kernels.h"
#include "backends/mps_trajectories.h"
#include "circuit/channel.h"
#include "circuit/interrupt.h"
#include "mps/mps_run.h"
#include "mps/mps_sampling.h"
#include "statevector/pauli_sum.h"

namespace zel {
namespace {

class MpsSimulation final : public Simulation {
  public:
    MpsSimulation(MPS state, const Circuit& circuit)
        : state_(std::move(state)), measurements_(extract_measurements(circuit)) {
        // Sites past the last measured qubit never change the register, so they are not sampled.
        for (const auto& [qubit, clbit] : measurements_.records) sampled_ = std::max(sampled_, qubit + 1);
        if (is_noisy(circuit))
            for (ProgramStep& s : lower(circuit).steps)
                if (s.kind == ProgramStep::Kind::measure) readouts_.push_back(std::move(s));
    }

    std::string_view name() const override { return "mps"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        std::vector<std::uint8_t> row(measurements_.n_clbits);
        draw(engine, 1, row.data());
        return {row.begin(), row.end()};
    }

    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        // Rows of about 16 MiB at a time.
        const std::uint64_t width = std::max<std::uint64_t>(measurements_.n_clbits, 1);
        // Takes at most 65536 rows, fewer when they are wide: 1024 classical bits give 2^24 / 1024
        // = 16384. Beyond 2^24 bits the quotient is 0, so the outer maximum keeps one row per
        // batch and the loop still advances.
        const std::uint64_t batch = std::max<std::uint64_t>(1, std::min<std::uint64_t>(1 << 16, (1 << 24) / width));
        std::vector<std::uint8_t> rows;
        for (std::uint64_t done = 0; done < shots;) {
            const std::uint64_t count = std::min(batch, shots - done);
            rows.resize(count * measurements_.n_clbits);
            draw(engine, count, rows.data());
            // The next round overwrites this buffer, so a sink that needs the rows later must copy
            // them before it returns.
            sink(rows.data(), count);
            done += count;
        }
    }

    double expval(const std::string& pauli) const override {
        const PauliTerm term = PauliSum::parse_term(1.0, pauli);
        (void)term.full_string(state_.n_qubits());  // the length check of every other method
        return state_.expval(term.factors);
    }

    double expval(const PauliSum& hamiltonian, std::uint64_t n_qubits) const override {
        std::vector<std::vector<std::pair<std::uint64_t, char>>> terms;
        std::vector<double> coefficients;
        for (const PauliTerm& term : hamiltonian.terms) {
            (void)term.full_string(n_qubits);
            // terms and coefficients are filled side by side, so entry i of one belongs to entry i
            // of the other.
            terms.push_back(term.factors);
            coefficients.push_back(term.coefficient);
        }
        return state_.expval(terms, coefficients);
    }

  private:
    void draw(Engine& engine, std::uint64_t count, std::uint8_t* rows) const {
        if (!readouts_.empty()) return draw_with_readout(engine, count, rows);
        // Site bits get their own array because a qubit may feed several classical bits or none,
        // so its columns do not line up with the register's.
        std::vector<std::uint8_t> bits(count * sampled_);
        sample_mps(state_, engine, count, sampled_, bits.data());
        const std::uint64_t width = measurements_.n_clbits;
        if (width == 0) return;
        // Classical bits without a measurement must read 0. The loop below then writes in record
        // order, so with qubits 0 and 2 both measured into clbit 1, the bit of qubit 2 remains.
        std::memset(rows, 0, count * width);
        for (std::uint64_t i = 0; i < count; ++i)
            for (const auto& [qubit, clbit] : measurements_.records) rows[i * width + clbit] = bits[i * sampled_ + qubit];
    }

    // As a state-vector shot draws them: the Born draws of the shot, then each readout error in circuit
    // order. So shots go one at a time, and row i is still the i-th of consecutive samples.
    void draw_with_readout(Engine& engine, std::uint64_t count, std::uint8_t* rows) const {
        const std::uint64_t width = measurements_.n_clbits;
        std::vector<std::uint8_t> bits(sampled_);
        for (std::uint64_t i = 0; i < count; ++i) {
            sample_mps(state_, engine, 1, sampled_, bits.data());
            std::uint8_t* row = rows + i * width;
            std::memset(row, 0, width);
            for (const ProgramStep& s : readouts_) {
                const int bit = bits[s.qubit];
                row[s.clbit] = static_cast<std::uint8_t>(bit ^ read_flip(s.channel, bit, engine));
            }
        }
    }

    MPS state_;
    MeasurementList measurements_;
    // One past the highest measured qubit: measuring qubits 0 and 3 gives 4, so sites 1 and 2 are
    // drawn as well. It stays 0 without measurements.
    std::uint64_t sampled_ = 0;
    /// The measurements in circuit order when some have a readout error; empty otherwise.
    std::vector<ProgramStep> readouts_;
};

}  // namespace

std::unique_ptr<Simulation> make_mps_simulation(const Circuit& circuit, const TruncationOptions& options) {
    if (circuit.is_dynamic() || is_noisy(circuit)) return make_mps_trajectory_simulation(circuit, options);
    return std::make_unique<MpsSimulation>(run_mps(circuit, options), circuit);
}

MPS run_mps(const Circuit& circuit, const TruncationOptions& options, std::optional<std::uint32_t> seed) {
    // The seed plays no part on this path, which hands over to the overload without one.
    if (!circuit.is_dynamic() && !is_noisy(circuit)) return run_mps(circuit, options);
    // Checked before the engine is requested, so a circuit rejected here has used no draws.
    check_mps_circuit(circuit, true, true);
    return with_sample_engine(seed, [&](Engine& engine) { return run_mps_trajectory(circuit, options, engine); });
}

}  // namespace zel
