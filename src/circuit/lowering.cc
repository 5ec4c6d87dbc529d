/*
 * Flattens a circuit with nested blocks in two ways. lower produces a Program of steps: runs of
 * plain gates gather into segments, while measurements, resets, channels and branches become steps
 * of their own. lower_records produces a flat list of records with numeric angles, noting for each
 * symbolic angle which parameters it depends on. Both leave the descent into blocks and the
 * translation of block qubits to outer ones to RecordWalk.
 */
#include "circuit/lowering.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "circuit/channel.h"
#include "circuit/record_walk.h"

namespace zel {
namespace {

// Collects steps in program order. Gates go into an open segment, which is flushed before any
// other step is added, so no gate moves across a measurement, reset, channel or branch boundary.
class ProgramBuilder {
  public:
    explicit ProgramBuilder(const Circuit& circuit) {
        program_.n_qubits = circuit.n_qubits;
        program_.n_clbits = circuit.n_clbits;
    }

    void gate(Gate gate) {
        // Opened only when a gate arrives, so two adjacent steps have no empty segment between
        // them.
        if (!segment_) segment_ = std::make_shared<Circuit>(program_.n_qubits);
        segment_->append_node(std::move(gate));
    }
    void step(ProgramStep step) {
        close_segment();
        program_.steps.push_back(std::move(step));
    }
    std::int64_t branch(std::vector<std::uint64_t> clbits, std::uint64_t value) {
        ProgramStep s;
        s.kind = ProgramStep::Kind::branch;
        s.clbits = std::move(clbits);
        s.value = value;
        step(std::move(s));
        // The index is taken after the push, because step may first have added a pending segment
        // ahead of the branch.
        return static_cast<std::int64_t>(program_.steps.size() - 1);
    }
    void end_branch(std::int64_t branch) {
        // The body's last gates must become a step before the size is read, or skip_to would point
        // in front of them. With the branch at step 2 and a body of one segment at step 3, skip_to
        // is 4.
        close_segment();
        program_.steps[static_cast<std::size_t>(branch)].skip_to = program_.steps.size();
    }
    // The register's bit behind a block's bit: a static circuit keeps block measurements out of its
    // register, so a block may name a bit the register lacks.
    std::uint64_t register_bit(std::uint64_t outer) const {
        if (outer >= program_.n_clbits)
            throw std::out_of_range("simulate: a block uses classical bit " + std::to_string(outer) +
                                    ", beyond the circuit's " + std::to_string(program_.n_clbits) + " classical bits");
        return outer;
    }
    Program take() {
        close_segment();
        return std::move(program_);
    }

  private:
    void close_segment() {
        if (!segment_) return;
        ProgramStep s;
        s.kind = ProgramStep::Kind::segment;
        s.segment = std::move(segment_);
        program_.steps.push_back(std::move(s));
        segment_.reset();
    }

    Program program_;
    std::shared_ptr<Circuit> segment_;
};

}  // namespace

Program lower(const Circuit& circuit) {
    ProgramBuilder builder(circuit);
    RecordWalk walk(circuit);
    // An if_test's block is entered tagged with its branch step, which learns where it ends once the walk
    // has left the block.
    const auto end_branches = [&] {
        // When nested conditional blocks end at the same point, their branches get the same
        // skip_to, since the second close_segment finds nothing to flush.
        for (std::int64_t branch : walk.left()) builder.end_branch(branch);
        walk.left().clear();
    };
    for (const Gate* record; (record = walk.next()); ) {
        // Must come before the record is handled: a gate that follows a conditional block would
        // otherwise join the block's segment and be skipped with it.
        end_branches();
        const Gate& gate = *record;
        switch (gate.kind) {
            case GateKind::measure: {
                ProgramStep s;
                s.kind = ProgramStep::Kind::measure;
                s.qubit = walk.qubit(gate, 0);
                s.clbit = builder.register_bit(walk.clbit(gate.clbit));
                s.channel.flip = gate.flip;
                s.channel.flip_one = gate.flip_one;
                builder.step(std::move(s));
                break;
            }
            case GateKind::reset: {
                ProgramStep s;
                s.kind = ProgramStep::Kind::reset;
                s.qubit = walk.qubit(gate, 0);
                builder.step(std::move(s));
                break;
            }
            case GateKind::barrier:
            case GateKind::detector:
            case GateKind::observable_include: break;
            case GateKind::if_test: {
                if (!gate.sub) break;
                std::vector<std::uint64_t> bits;
                // The condition's bits are numbered in the circuit that holds the if_test, so they
                // are translated before the walk enters the block.
                for (std::uint64_t b : gate.clbits) bits.push_back(builder.register_bit(walk.clbit(b)));
                const std::int64_t branch = builder.branch(std::move(bits), gate.value);
                walk.enter(gate, branch);
                break;
            }
            default: {
                // The record belongs to a snapshot that other blocks may share, so the outer
                // qubits are written into a copy.
                Gate copy = gate;
                for (std::size_t k = 0; k < copy.qubits.size(); ++k) copy.qubits[k] = walk.qubit(gate, k);
                if (is_channel(gate.kind)) {
                    ProgramStep s;
                    s.kind = ProgramStep::Kind::channel;
                    s.channel = std::move(copy);
                    builder.step(std::move(s));
                    break;
                }
                builder.gate(std::move(copy));
                break;
            }
        }
    }
    // A conditional block at the very end has no later record to close its branch, so it is closed
    // here.
    end_branches();
    Program program = builder.take();
    program.collapse_measurements = circuit.is_dynamic();
    return program;
}

std::vector<LoweredRecord> lower_records(const Circuit& circuit, std::span<const double> values) {
    std::unordered_map<std::string, std::uint64_t> index;
    // A parameter's position in the circuit's list is also its position in `values`, so the caller
    // must pass the numbers in that order.
    for (std::uint64_t k = 0; k < circuit.parameters().size(); ++k) index.emplace(circuit.parameters()[k], k);
    std::vector<LoweredRecord> records;
    std::vector<double> local;
    for (RecordWalk walk(circuit); const Gate* record = walk.next();) {
        const Gate& gate = *record;
        if (gate.kind == GateKind::measure || gate.kind == GateKind::barrier || gate.kind == GateKind::probe ||
            is_annotation(gate.kind))
            continue;
        LoweredRecord lowered;
        lowered.gate = gate;
        // Only the copy loses its expressions; the loop below still reads them from the original
        // record.
        lowered.gate.exprs.clear();
        lowered.qubits.resize(gate.qubits.size());
        for (std::size_t i = 0; i < gate.qubits.size(); ++i) lowered.qubits[i] = walk.qubit(gate, i);
        for (std::size_t slot = 0; slot < gate.exprs.size(); ++slot) {
            const AngleExpr& e = gate.exprs[slot];
            if (!e.symbolic()) continue;
            local.resize(e.names.size());
            for (std::size_t k = 0; k < e.names.size(); ++k) local[k] = values[index.at(e.names[k])];
            lowered.gate.params[slot] = e.evaluate(local);
            // The coefficient of names[k] is at k + 1, and parameters with a zero coefficient are
            // left out. For names {a, b} and coefficients {0.5, 2, 0}, only a is recorded, with 2.
            const std::vector<double> coefficients = e.coefficients();
            std::vector<std::pair<std::uint64_t, double>> uses;
            for (std::size_t k = 0; k < e.names.size(); ++k)
                if (coefficients[k + 1] != 0.0) uses.emplace_back(index.at(e.names[k]), coefficients[k + 1]);
            lowered.slots.emplace_back(slot, std::move(uses));
        }
        records.push_back(std::move(lowered));
    }
    return records;
}

}  // namespace zel
