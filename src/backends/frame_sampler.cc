/*
 * Samples Clifford circuits with Pauli noise by following, for 64 shots per word, only how each
 * shot differs from one noiseless reference run. compile_frames walks the circuit once on a
 * tableau, fixes the reference outcomes and records the updates that frames need. sample_frames
 * replays that program in batches: it draws the random bits and noise events, runs the
 * instructions on all shots of the batch together, and turns the classical bits into one row of
 * bytes per shot. A measured bit is the reference outcome XOR the X bit of the shot's frame.
 * frames_apply decides beforehand whether a circuit fits this scheme.
 */
#include "backends/frame_sampler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "backends/bit_transpose.h"
#include "backends/engine_bits.h"
#include "backends/pauli_frames.h"
#include "backends/tableau.h"
#include "circuit/channel.h"
#include "circuit/ops/gate_row.h"
#include "circuit/record_walk.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

using Op = FrameInstruction::Op;

constexpr std::uint64_t kInstructionsPerInterruptCheck = 1024;
// A batch's frames, classical bits, random bits and rows stay near this many bytes, so that the frames
// of a few thousand qubits stay in the outer caches.
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 22;
// At 64 shots a word, a batch holds at most 1024 shots.
constexpr std::uint64_t kMaxBatchWords = 16;

// The kinds the compiler turns into frame updates: the Clifford rows with tableau steps, measurements,
// resets, markers and Pauli channels (as sparse noise); other Clifford kinds fall back to shot-by-shot runs.
bool frame_kind(GateKind kind) {
    const GateRow& row = gate_row(kind);
    return !row.clifford_steps.empty() || row.has(kMeasurementLike) || row.has(kMarker) || is_pauli_channel(kind);
}

// Blocks nest deeper than the C++ stack, so the walk keeps its own.
bool is_pauli_block(const Circuit& block) {
    std::vector<const Circuit*> pending{&block};
    while (!pending.empty()) {
        const Circuit* circuit = pending.back();
        pending.pop_back();
        for (const Node& node : circuit->nodes) {
            switch (node.gate.kind) {
                case GateKind::x:
                case GateKind::y:
                case GateKind::z:
                case GateKind::barrier:
                    break;
                case GateKind::composite:
                    // A composite without a body is refused here, because collect_paulis later
                    // follows sub without checking it.
                    if (!node.gate.sub) return false;
                    pending.push_back(node.gate.sub.get());
                    break;
                default:
                    return false;
            }
        }
    }
    return true;
}

// The reference run: outcomes that are random take the value the collapse leaves, without a draw.
int reference_measure(Tableau& tableau, std::uint64_t q) {
    if (!tableau.is_determined(q)) tableau.collapse(q);
    return tableau.signs[tableau.z_row(q)];
}

// The same measurement once only measurements remain. The row index is taken first, the collapse
// works on the rows still open, and the measured row is closed afterwards so that later collapses
// leave it out. A determined outcome changes nothing and closes no row.
int reference_measure(Tableau& tableau, std::uint64_t q, OpenRows& open) {
    const std::uint64_t row = tableau.z_row(q);
    if (!tableau.is_determined(q)) {
        tableau.collapse(q, open.rows());
        open.close(row);
    }
    return tableau.signs[row];
}

// Turns a circuit into a FrameProgram, all within the constructor. Each record is applied to the
// reference tableau and, where it moves frames, also emitted as an instruction. The reference's
// classical bits are kept alongside, because conditions have to know which way the reference went.
class Compiler {
  public:
    explicit Compiler(const Circuit& circuit) : tableau_(circuit.n_qubits), clbits_(circuit.n_clbits, 0) {
        program_.n_qubits = circuit.n_qubits;
        program_.n_clbits = circuit.n_clbits;
        // A qubit in state 0 is unchanged by Z, so a random Z on its frame is free. It supplies
        // the randomness that the reference lacks: after an h the Z becomes an X, and the next
        // measurement differs from the reference in half the shots.
        for (std::uint64_t q = 0; q < circuit.n_qubits; ++q) emit(Op::randomize_z, q);
        // Past the last record that changes the state other than by measuring, only the images of Z are
        // read again, and a collapse need not touch the rows earlier collapses have settled (as in the
        // affine pass): the usual final layer of measurements costs a fraction of the full tableau's.
        std::uint64_t last_change = 0, seen = 0;
        // This first walk only finds the last changing record. Conditions, resets and noise
        // channels count as changes too. For h, cx, measure, barrier, measure the result is 2, so
        // the switch below happens at the third record. Both walks count each record once, which
        // keeps the two numberings equal.
        for (RecordWalk pre(circuit); const Gate* gate = pre.next();) {
            if (++seen % kInstructionsPerInterruptCheck == 0) check_interrupt();
            if (gate->kind != GateKind::measure && gate->kind != GateKind::barrier && gate->kind != GateKind::probe)
                last_change = seen;
        }
        RecordWalk walk(circuit);
        seen = 0;
        while (const Gate* gate = walk.next()) {
            if (++seen % kInstructionsPerInterruptCheck == 0) check_interrupt();
            // The switch is made once, just before the first record after the last change. A
            // circuit that ends in a changing record keeps the full tableau throughout.
            if (seen > last_change && !open_) {
                tableau_ = tableau_.measurement_copy();
                open_.emplace(circuit.n_qubits);
            }
            add(*gate, walk);
        }
        // Both steps need the complete program: liveness is traced from its end, and runs can only
        // be marked when no more noise locations will be added.
        number_live_randomisations();
        mark_runs(program_.noise);
    }

    // Moves the program out, so it can be called only once per Compiler.
    FrameProgram take() { return std::move(program_); }

  private:
    /// The register's bit behind a record's bit. A static circuit keeps block measurements out of its
    /// register, so a block may name a bit the register lacks: refused, as the trajectories refuse it.
    std::uint64_t register_bit(const RecordWalk& walk, std::uint64_t bit) const {
        const std::uint64_t outer = walk.clbit(bit);
        if (outer >= program_.n_clbits)
            throw std::out_of_range("simulate: a block uses classical bit " + std::to_string(outer) +
                                    ", beyond the circuit's " + std::to_string(program_.n_clbits) + " classical bits");
        return outer;
    }

    // The meaning of index depends on the operation: the reference outcome for measure, the
    // position in the program's noise or conditions for noise and pauli_if, and for randomize_z
    // the random bit assigned later by number_live_randomisations.
    void emit(Op op, std::uint64_t a, std::uint64_t b = 0, std::uint64_t index = 0) {
        program_.instructions.push_back({op, a, b, index});
    }

    // Keeps the reference and the instruction list in step for one record. Operands go through the
    // walk first, so the program names the circuit's own qubits even for gates inside blocks.
    void add(const Gate& gate, const RecordWalk& walk) {
        auto q = [&](std::size_t k) { return walk.qubit(gate, k); };
        // The tableau's own gates directly; every other Clifford kind through its row's steps.
        switch (gate.kind) {
            case GateKind::h: tableau_.h(q(0)); emit(Op::h, q(0)); break;
            case GateKind::s: tableau_.s(q(0)); emit(Op::s, q(0)); break;
            case GateKind::sdg: tableau_.sdg(q(0)); emit(Op::s, q(0)); break;
            case GateKind::x: tableau_.x_gate(q(0)); break;
            case GateKind::y: tableau_.y_gate(q(0)); break;
            case GateKind::z: tableau_.z_gate(q(0)); break;
            case GateKind::cx: tableau_.cx(q(0), q(1)); emit(Op::cx, q(0), q(1)); break;
            case GateKind::cy: tableau_.cy(q(0), q(1)); emit(Op::cy, q(0), q(1)); break;
            case GateKind::cz: tableau_.cz(q(0), q(1)); emit(Op::cz, q(0), q(1)); break;
            case GateKind::swap: tableau_.swap(q(0), q(1)); emit(Op::swap, q(0), q(1)); break;
            case GateKind::measure: {
                const int outcome = open_ ? reference_measure(tableau_, q(0), *open_) : reference_measure(tableau_, q(0));
                const std::uint64_t c = register_bit(walk, gate.clbit);
                clbits_[c] = static_cast<std::uint8_t>(outcome);
                // The measurement overwrites the classical bit for all shots, so the readout noise
                // has to be emitted after it; emitted before, its flips would be lost.
                emit(Op::measure, q(0), c, static_cast<std::uint64_t>(outcome));
                if (gate.flip_one) {
                    add_noise(readout_frame_noise(c, *gate.flip, *gate.flip_one));
                } else if (gate.flip) {
                    add_noise(readout_frame_noise(c, *gate.flip));
                }
                // The measured qubit is again unchanged by Z, so its frame gets a fresh random Z.
                // Without it, the second measurement in h, measure, h, measure would repeat the
                // reference value in every shot, because the first h has already used up the
                // initial random bit.
                emit(Op::randomize_z, q(0));
                break;
            }
            case GateKind::reset: {
                // The reference is brought to 0 by measuring and undoing a 1. A reset counts as a
                // change in the first walk, so open_ is still empty here and the plain overload
                // applies.
                if (reference_measure(tableau_, q(0))) tableau_.x_gate(q(0));
                emit(Op::reset, q(0));
                emit(Op::randomize_z, q(0));
                break;
            }
            case GateKind::if_test: add_condition(gate, walk); break;
            case GateKind::barrier:
            case GateKind::probe:
                break;
            default:
                if (const GateRow& row = gate_row(gate.kind); !row.clifford_steps.empty()) {
                    std::array<std::uint64_t, kMaxCliffordOperands> qubits{};
                    for (std::size_t k = 0; k < gate.qubits.size(); ++k) qubits[k] = q(k);
                    add_steps(row.clifford_steps, std::span(qubits.data(), gate.qubits.size()));
                    break;
                }
                if (is_pauli_channel(gate.kind)) {
                    std::vector<std::uint64_t> qubits;
                    for (std::size_t k = 0; k < gate.qubits.size(); ++k) qubits.push_back(q(k));
                    add_noise(pauli_frame_noise(gate, std::move(qubits)));
                    break;
                }
                throw std::invalid_argument("frame sampler: the circuit needs shot-by-shot simulation");
        }
    }

    // Frames are Paulis up to sign, so a Pauli gate leaves them alone and sdg moves them as s does.
    void add_steps(CliffordSteps steps, std::span<const std::uint64_t> qubits) {
        // The tableau takes every step, Paulis and sdg included, because its signs decide the
        // reference outcomes; the loop below emits only what a frame can notice.
        apply_clifford_steps(tableau_, steps, [&](std::size_t k) { return qubits[k]; });
        for (const CliffordStep& step : steps) {
            const std::uint64_t a = qubits[step.a];
            switch (step.primitive) {
                case CliffordPrimitive::h: emit(Op::h, a); break;
                case CliffordPrimitive::s:
                case CliffordPrimitive::sdg: emit(Op::s, a); break;
                case CliffordPrimitive::x:
                case CliffordPrimitive::y:
                case CliffordPrimitive::z: break;
                case CliffordPrimitive::cx: emit(Op::cx, a, qubits[step.b]); break;
                case CliffordPrimitive::cy: emit(Op::cy, a, qubits[step.b]); break;
                case CliffordPrimitive::cz: emit(Op::cz, a, qubits[step.b]); break;
                case CliffordPrimitive::swap: emit(Op::swap, a, qubits[step.b]); break;
            }
        }
    }

    // The reference run is noiseless: a noise event only flips a shot's frame or record.
    void add_noise(FrameNoise noise) {
        // The index is read before the push, so it names the entry about to be added. Locations
        // are thereby numbered in instruction order, which apply_noise relies on when it consumes
        // the sorted events with a single cursor.
        emit(Op::noise, 0, 0, program_.noise.size());
        program_.noise.push_back(std::move(noise));
    }

    // A block of Pauli gates under a condition: the reference run applies it when its own bits hold the
    // value, and a shot whose bits disagree with the reference about that takes the product as a frame flip.
    void add_condition(const Gate& gate, const RecordWalk& walk) {
        FrameCondition condition;
        condition.value = gate.value;
        condition.reference_holds = true;
        for (std::size_t k = 0; k < gate.clbits.size(); ++k) {
            const std::uint64_t c = register_bit(walk, gate.clbits[k]);
            condition.clbits.push_back(c);
            // Bit k of the value is compared with the k-th listed classical bit: value 2 on two
            // bits holds when the first is 0 and the second is 1. A bit not measured yet counts as
            // 0, as it does in the batch.
            if (clbits_[c] != ((gate.value >> k) & 1)) condition.reference_holds = false;
        }
        std::vector<std::uint8_t> x(program_.n_qubits, 0), z(program_.n_qubits, 0), seen(program_.n_qubits, 0);
        std::vector<std::uint64_t> touched;
        std::vector<std::uint64_t> qubits;
        for (std::size_t k = 0; k < gate.qubits.size(); ++k) qubits.push_back(walk.qubit(gate, k));
        collect_paulis(*gate.sub, qubits, x, z, seen, touched);
        // The qubit lists are filled even when the reference does not meet the condition, since
        // individual shots still may. Only the tableau update depends on reference_holds.
        for (std::uint64_t q : touched) {
            if (x[q]) condition.x_qubits.push_back(q);
            if (z[q]) condition.z_qubits.push_back(q);
            if (!condition.reference_holds) continue;
            if (x[q] && z[q])
                tableau_.y_gate(q);
            else if (x[q])
                tableau_.x_gate(q);
            else if (z[q])
                tableau_.z_gate(q);
        }
        emit(Op::pauli_if, 0, 0, program_.conditions.size());
        program_.conditions.push_back(std::move(condition));
    }

    // The product of a Pauli block's gates, up to phase, as X and Z parities per qubit.
    static void collect_paulis(const Circuit& block, const std::vector<std::uint64_t>& map, std::vector<std::uint8_t>& x,
                               std::vector<std::uint8_t>& z, std::vector<std::uint8_t>& seen,
                               std::vector<std::uint64_t>& touched) {
        std::vector<std::pair<const Circuit*, std::vector<std::uint64_t>>> pending{{&block, map}};
        while (!pending.empty()) {
            // The entry is moved out before the pop, because emplace_back below may reallocate the
            // vector and would leave a reference into it dangling.
            auto [circuit, qubits] = std::move(pending.back());
            pending.pop_back();
            for (const Node& node : circuit->nodes) {
                const Gate& g = node.gate;
                if (g.kind == GateKind::composite) {
                    std::vector<std::uint64_t> inner;
                    // An inner block numbers its qubits from 0, so each operand is looked up in
                    // the caller's map: operands 1 and 0 under the map 5, 7 become 7, 5.
                    for (std::uint64_t k : g.qubits) inner.push_back(qubits[k]);
                    pending.emplace_back(g.sub.get(), std::move(inner));
                    continue;
                }
                if (g.kind == GateKind::barrier) continue;
                const std::uint64_t q = qubits[g.qubits[0]];
                // Each qubit is listed once. Listed twice, its product would be applied twice by
                // add_condition and cancel itself.
                if (!seen[q]) touched.push_back(q);
                seen[q] = 1;
                // X and Y toggle the X parity, Z and Y the Z parity; X followed by Y leaves only
                // Z. Since Paulis commute up to a phase, the order in which nested blocks come off
                // the stack does not matter.
                if (g.kind != GateKind::z) x[q] ^= 1;
                if (g.kind != GateKind::x) z[q] ^= 1;
            }
        }
    }

    // Which Z bits can still reach a measurement is found backwards; only those are drawn, and each kept
    // draw gets its place in the shot's random bits, in program order.
    void number_live_randomisations() {
        // A live bit is one whose value can still change a recorded outcome. Each case runs a
        // frame update in reverse: a source bit becomes live when a bit it is XORed into is live.
        // For h then measure on one qubit, the opening random Z is kept and the one after the
        // measurement is dropped, so the shot needs one random bit.
        const std::uint64_t n = program_.n_qubits;
        std::vector<std::uint8_t> live_x(n, 0), live_z(n, 0);
        std::vector<std::uint8_t> keep(program_.instructions.size(), 0);
        for (std::size_t i = program_.instructions.size(); i-- > 0;) {
            const FrameInstruction& in = program_.instructions[i];
            const std::uint64_t a = in.a, b = in.b;
            switch (in.op) {
                case Op::h: std::swap(live_x[a], live_z[a]); break;
                case Op::s: live_x[a] |= live_z[a]; break;
                case Op::cx:
                    live_x[a] |= live_x[b];
                    live_z[b] |= live_z[a];
                    break;
                case Op::cy:
                    // An X on the control puts a Y on the target, touching both of its bits, while
                    // either target bit feeds the control's Z.
                    live_x[a] |= live_x[b] | live_z[b];
                    live_x[b] |= live_z[a];
                    live_z[b] |= live_z[a];
                    break;
                case Op::cz:
                    live_x[a] |= live_z[b];
                    live_x[b] |= live_z[a];
                    break;
                case Op::swap:
                    std::swap(live_x[a], live_x[b]);
                    std::swap(live_z[a], live_z[b]);
                    break;
                case Op::randomize_z:
                    keep[i] = live_z[a];
                    // The draw replaces the Z bit, so whatever it held before cannot matter.
                    live_z[a] = 0;
                    break;
                // Only the X bit is copied into the record. The Z bit keeps the liveness it gets
                // from later instructions.
                case Op::measure: live_x[a] = 1; break;
                case Op::reset: live_x[a] = live_z[a] = 0; break;
                // These XOR into frames or edit classical bits without reading a frame bit, so
                // liveness passes through unchanged. Bits read by a condition were already made
                // live at their measurement.
                case Op::pauli_if:
                case Op::noise: break;
            }
        }
        std::vector<FrameInstruction> kept;
        kept.reserve(program_.instructions.size());
        for (std::size_t i = 0; i < program_.instructions.size(); ++i) {
            FrameInstruction in = program_.instructions[i];
            if (in.op == Op::randomize_z) {
                if (!keep[i]) continue;
                // Numbering goes forward, so a shot's random bits are used in program order. A
                // different order would give other results for the same engine state.
                in.index = program_.n_random++;
            }
            kept.push_back(in);
        }
        program_.instructions = std::move(kept);
    }

    // The noiseless reference state, with Pauli gates and conditions applied as the reference run
    // sees them.
    Tableau tableau_;
    std::optional<OpenRows> open_;  // set once only measurements remain
    // The reference value of each classical bit, without readout errors.
    std::vector<std::uint8_t> clbits_;
    FrameProgram program_;
};

// Byte k of entry b is bit k of b.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
    std::array<std::uint64_t, 256> table{};
    // Entry 5 has bits 0 and 2 set, so it becomes 0x10001.
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k) table[b] |= std::uint64_t{(b >> k) & 1} << (8 * k);
    return table;
}();

// Runs a compiled program on up to 64 * words shots at a time and reuses its buffers from batch to
// batch. In every bit array a row is words_ long, and shot s sits at bit s % 64 of word s / 64 of
// its row. The program is held by reference and must outlive the runner.
class BatchRunner {
  public:
    BatchRunner(const FrameProgram& program, std::uint64_t words)
        : program_(program),
          words_(words),
          frames_(program.n_qubits, words),
          clbits_(program.n_clbits * words),
          random_(program.n_random * words),
          rows_(64 * words * program.n_clbits) {}

    // All engine outputs of the batch are drawn before any instruction runs. The count must not
    // exceed 64 * words_, and the rows given to the sink are overwritten by the next run.
    void run(Engine& engine, std::uint64_t count, const ShotSink& sink) {
        draw(engine, count);
        frames_.clear();
        // Bits that no measurement writes must read 0, in the rows and in conditions, so nothing
        // may remain from the previous batch.
        std::fill(clbits_.begin(), clbits_.end(), 0);
        execute();
        write_rows(count);
        sink(rows_.data(), count);
    }

  private:
    // Shot s of the batch owns the next n_random engine outputs after shot s-1's, and with noise also
    // its noise draws after those.
    void draw(Engine& engine, std::uint64_t count) {
        if (program_.noise.empty()) {
            // Without noise each shot uses a fixed number of outputs, so the whole batch can be
            // drawn in bulk. In a short last batch the surplus shots run on whatever the buffers
            // hold, and write_rows leaves them out.
            if (program_.n_random) engine_slot_bits(engine, count, program_.n_random, random_.data(), words_);
            return;
        }
        // A group of 64 shots keeps its bits shot-major, then one 64x64 transpose per 64 slots deals them out.
        const std::uint64_t per = (program_.n_random + 63) / 64;
        shot_bits_.assign(64 * per, 0);
        events_.clear();
        EngineStream stream(engine);
        for (std::uint64_t shot = 0; shot < count; ++shot) {
            // With noise the number of outputs varies from shot to shot, so shots are drawn one
            // after another, random bits first and events second. Swapping the two would change
            // the results for a given engine state.
            if (program_.n_random) stream.low_bits(program_.n_random, shot_bits_.data() + (shot % 64) * per);
            shot_events_.clear();
            draw_noise_events(program_.noise, stream, shot_events_);
            for (const NoiseEvent& e : shot_events_) events_.push_back({e.location, static_cast<std::uint32_t>(shot), e.code});
            // A group is dealt when it is full or the shots run out: 130 shots give groups of 64,
            // 64 and 2.
            if (program_.n_random && (shot % 64 == 63 || shot + 1 == count)) deal_random(shot / 64, shot % 64 + 1, per);
        }
        // The engine takes over the stream's position here; without this the next batch would draw
        // the same outputs again.
        stream.finish();
        // Events were drawn shot by shot, but execute needs them location by location across all
        // shots. The stable sort keeps the shots of one location in order.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const BatchEvent& a, const BatchEvent& b) { return a.location < b.location; });
        next_event_ = 0;
    }

    void deal_random(std::uint64_t group, std::uint64_t filled, std::uint64_t per) {
        std::uint64_t block[64];
        for (std::uint64_t c = 0; c < per; ++c) {
            // Rows past the filled ones still hold the previous group's bits, so they are replaced
            // by zeros.
            for (std::uint64_t s = 0; s < 64; ++s) block[s] = s < filled ? shot_bits_[s * per + c] : 0;
            transpose64(block);
            // With 100 random bits per shot there are two columns, and the second deals out the
            // remaining 36 slots.
            const std::uint64_t slots = std::min<std::uint64_t>(64, program_.n_random - 64 * c);
            for (std::uint64_t j = 0; j < slots; ++j) random_[(64 * c + j) * words_ + group] = block[j];
        }
    }

    // Applies the events of one location, starting where the previous location stopped. This works
    // because noise instructions come in ascending location order, the same order as the sorted
    // events.
    void apply_noise(std::uint64_t location) {
        const FrameNoise& noise = program_.noise[location];
        for (; next_event_ < events_.size() && events_[next_event_].location == location; ++next_event_) {
            const BatchEvent& e = events_[next_event_];
            const std::uint64_t word = e.shot / 64, bit = std::uint64_t{1} << (e.shot % 64);
            if (noise.qubits.empty()) {
                std::uint64_t& recorded = clbits_[noise.clbit * words_ + word];
                // Code 1 flips the recorded bit, 2 clears it and 3 sets it. The qubit's frame is
                // untouched, so a readout error does not disturb the state.
                recorded = e.code == 1 ? recorded ^ bit : e.code == 2 ? recorded & ~bit : recorded | bit;
                continue;
            }
            const auto flip = [&](std::uint64_t q, unsigned pauli) {
                // Code 1 is X, 2 is Y and 3 is Z, so Y flips both bits and 0 flips neither.
                if (pauli == 1 || pauli == 2) frames_.x_words(q)[word] ^= bit;
                if (pauli == 2 || pauli == 3) frames_.z_words(q)[word] ^= bit;
            };
            if (noise.qubits.size() == 1) {
                flip(noise.qubits[0], e.code);
            } else {
                // Code 7 splits into 1 and 3: X on the first qubit and Z on the second.
                flip(noise.qubits[0], e.code / 4u);
                flip(noise.qubits[1], e.code % 4u);
            }
        }
    }

    void execute() {
        const std::uint64_t w = words_;
        std::uint64_t done = 0;
        for (const FrameInstruction& in : program_.instructions) {
            if (++done % kInstructionsPerInterruptCheck == 0) check_interrupt();
            switch (in.op) {
                case Op::h: frames_.h(in.a); break;
                case Op::s: frames_.s(in.a); break;
                case Op::cx: frames_.cx(in.a, in.b); break;
                case Op::cy: frames_.cy(in.a, in.b); break;
                case Op::cz: frames_.cz(in.a, in.b); break;
                case Op::swap: frames_.swap(in.a, in.b); break;
                case Op::randomize_z: frames_.set_z(in.a, random_.data() + in.index * w); break;
                case Op::measure: {
                    // The reference outcome is widened to a full word, so that one XOR gives the
                    // results of 64 shots: the reference value where the frame's X bit is 0, its
                    // opposite where it is 1.
                    const std::uint64_t flip = in.index ? ~std::uint64_t{0} : 0;
                    const std::uint64_t* x = frames_.x_words(in.a);
                    std::uint64_t* out = clbits_.data() + in.b * w;
                    for (std::uint64_t k = 0; k < w; ++k) out[k] = x[k] ^ flip;
                    break;
                }
                case Op::reset: frames_.reset(in.a); break;
                case Op::pauli_if: apply_condition(program_.conditions[in.index]); break;
                case Op::noise: apply_noise(in.index); break;
            }
        }
    }

    // The mask marks the shots that disagree with the reference about the condition. If the
    // reference applied the block and a shot should not have, the flip takes the product back out;
    // in the opposite case it puts it in. The bits are read as recorded, readout errors included.
    void apply_condition(const FrameCondition& condition) {
        const std::uint64_t w = words_;
        mask_.assign(w, condition.reference_holds ? ~std::uint64_t{0} : 0);
        for (std::uint64_t k = 0; k < w; ++k) {
            std::uint64_t holds = ~std::uint64_t{0};
            for (std::size_t i = 0; i < condition.clbits.size(); ++i) {
                const std::uint64_t bit = clbits_[condition.clbits[i] * w + k];
                holds &= ((condition.value >> i) & 1) ? bit : ~bit;
            }
            mask_[k] ^= holds;
        }
        for (std::uint64_t q : condition.x_qubits) frames_.flip_x(q, mask_.data());
        for (std::uint64_t q : condition.z_qubits) frames_.flip_z(q, mask_.data());
    }

    // Turns the classical bits, stored by bit and then shot, into one byte per bit with shots in
    // consecutive rows. Each pass transposes a square of 64 bits by 64 shots, after which block[s]
    // holds up to 64 bits of one shot.
    void write_rows(std::uint64_t count) {
        const std::uint64_t nc = program_.n_clbits;
        std::uint64_t block[64];
        for (std::uint64_t g = 0; g * 64 < count; ++g) {
            const std::uint64_t shots = std::min<std::uint64_t>(64, count - g * 64);
            for (std::uint64_t first = 0; first < nc; first += 64) {
                const std::uint64_t bits = std::min<std::uint64_t>(64, nc - first);
                // With 70 classical bits the second square has 6 real rows, and the rest are zero.
                for (std::uint64_t i = 0; i < 64; ++i) block[i] = i < bits ? clbits_[(first + i) * words_ + g] : 0;
                transpose64(block);
                for (std::uint64_t s = 0; s < shots; ++s) {
                    std::uint8_t* row = rows_.data() + (g * 64 + s) * nc + first;
                    std::uint64_t word = block[s];
                    std::uint64_t i = 0;
                    for (; i + 8 <= bits; i += 8, word >>= 8) {
                        const std::uint64_t spread = kSpread[word & 0xff];
                        // On a little-endian machine the lowest byte lands first, so bit 0 of the
                        // word becomes row[i]. The loop after this one handles the last bits when
                        // fewer than 8 remain, as an 8-byte copy there would run past the shot's
                        // row.
                        std::memcpy(row + i, &spread, 8);
                    }
                    for (; i < bits; ++i, word >>= 1) row[i] = static_cast<std::uint8_t>(word & 1);
                }
            }
        }
    }

    const FrameProgram& program_;
    std::uint64_t words_;
    PauliFrames frames_;
    std::vector<std::uint64_t> clbits_;
    std::vector<std::uint64_t> random_;
    std::vector<std::uint64_t> mask_;
    std::vector<std::uint8_t> rows_;

    struct BatchEvent {
        std::uint32_t location;
        std::uint32_t shot;
        std::uint8_t code;
    };
    // The random bits of the current group of 64 shots, one shot after another, before deal_random
    // transposes them.
    std::vector<std::uint64_t> shot_bits_;
    std::vector<NoiseEvent> shot_events_;
    std::vector<BatchEvent> events_;  // by location, then shot
    // The first event not yet applied; draw sets it back to 0 for each batch.
    std::size_t next_event_ = 0;
};

// Compiles the circuit once when built. Each sampling call then makes its own runner, so the
// stored program stays unchanged and can serve repeated calls.
class FrameSimulation final : public Simulation {
  public:
    explicit FrameSimulation(const Circuit& circuit) : program_(compile_frames(circuit)) {}

    std::string_view name() const override { return "stabilizer"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        std::vector<std::int32_t> result(program_.n_clbits, 0);
        // A single shot still runs as a batch of one word, of which one row is used.
        sample_frames(program_, engine, 1, [&](const std::uint8_t* rows, std::uint64_t) {
            std::copy_n(rows, program_.n_clbits, result.begin());
        });
        return result;
    }

    void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const override {
        sample_frames(program_, engine, shots, sink);
    }

    double expval(const std::string&) const override {
        throw std::invalid_argument("expval: the frame sampler has no final state to take an expectation value of");
    }

  private:
    FrameProgram program_;
};

}  // namespace

// Checks every gate the compiler would meet, so that a refusal comes before any tableau work. The
// body of a condition must consist of Pauli gates alone, since only then can it act as a flip on a
// frame.
bool frames_apply(const Circuit& circuit) {
    std::vector<const Circuit*> pending{&circuit};
    std::unordered_set<const Circuit*> seen{&circuit};
    while (!pending.empty()) {
        const Circuit* current = pending.back();
        pending.pop_back();
        for (const Node& node : current->nodes) {
            const Gate& gate = node.gate;
            if (gate.kind == GateKind::composite) {
                if (!gate.sub) return false;
                // A block shared by several gates is checked once. Without the set, blocks nested
                // through repeated reuse could be visited exponentially often.
                if (seen.insert(gate.sub.get()).second) pending.push_back(gate.sub.get());
            } else if (gate.kind == GateKind::if_test) {
                if (!gate.sub || !is_pauli_block(*gate.sub)) return false;
            } else if (!frame_kind(gate.kind)) {
                return false;
            }
        }
    }
    return true;
}

FrameProgram compile_frames(const Circuit& circuit) {
    if (!frames_apply(circuit))
        throw std::invalid_argument("frame sampler: the circuit needs shot-by-shot simulation");
    return Compiler(circuit).take();
}

void sample_frames(const FrameProgram& program, Engine& engine, std::uint64_t shots, const ShotSink& sink) {
    if (shots == 0) return;
    // Bytes needed per word of shots: an X and a Z word per qubit, a word plus 64 row bytes per
    // classical bit, and a word per random bit. The added 1 prevents a division by zero for an
    // empty program.
    const std::uint64_t per_word = 2 * program.n_qubits * 8 + program.n_clbits * (8 + 64) + program.n_random * 8 + 1;
    // With 10000 qubits, classical bits and random bits, a word of shots costs 960001 bytes, so a
    // batch gets 4 words, or 256 shots. When even one word exceeds the budget, the clamp still
    // gives 1. Shots draw from the engine in order, so the batch size does not change the results.
    const std::uint64_t words =
        std::clamp<std::uint64_t>(std::min(kBatchBytes / per_word, (shots + 63) / 64), 1, kMaxBatchWords);
    BatchRunner runner(program, words);
    for (std::uint64_t done = 0; done < shots;) {
        check_interrupt();
        // The last batch may be shorter: 1500 shots at 16 words run as 1024 and 476.
        const std::uint64_t count = std::min(64 * words, shots - done);
        runner.run(engine, count, sink);
        done += count;
    }
}

// Throws std::invalid_argument, through compile_frames, when frames_apply refuses the circuit.
std::unique_ptr<Simulation> make_frame_simulation(const Circuit& circuit) {
    return std::make_unique<FrameSimulation>(circuit);
}

}  // namespace zel
