/*
 * Samples detector events by tracking, for a batch of shots at once, how noise makes each shot
 * differ from the noiseless run. count_detectors first walks the circuit to size the output and
 * the ring of recent measurement records. Sampler then walks it again per batch: gates move the X
 * and Z frame bits, channels flip them at random, measurements copy X bits into the ring, and
 * detectors XOR ring entries together. After each batch, emit turns the bit columns into per-shot
 * rows. One random stream runs through the batches in order.
 */
#include "backends/detector_sampler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "backends/pauli_frames.h"
#include "circuit/channel.h"
#include "circuit/interrupt.h"
#include "circuit/ops/gate_row.h"
#include "circuit/record_walk.h"

namespace zel {
namespace {

// Shots per batch: 32 words a qubit keeps a surface code's frames and records in the caches.
constexpr std::uint64_t kWords = 32;
// One bit per shot, so 32 words carry 2048 shots through each frame operation.
constexpr std::uint64_t kBatch = 64 * kWords;
constexpr std::uint64_t kRecordsPerInterruptCheck = 4096;

// xoshiro256**: the frames want many random words, and the standard engines give 32 bits a call.
class Random {
  public:
    // Expands one seed into four state words with SplitMix64 steps. The generator would stay at
    // zero forever from an all-zero state; here the four words come from different counters
    // through a one-to-one mix, so they differ and cannot all be zero, even for seed 0.
    explicit Random(std::uint64_t seed) {
        for (std::uint64_t& word : s_) {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        const std::uint64_t result = std::rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = std::rotl(s_[3], 45);
        return result;
    }
    // In (0, 1]: the geometric gaps take its logarithm.
    double open01() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }

  private:
    std::array<std::uint64_t, 4> s_{};
};

std::string named(const Gate& gate) { return std::string(gate_info(gate.kind).name); }

// Marked noreturn because callers carry on below the check as if it had passed.
[[noreturn]] void refuse(const Gate& gate, const std::string& why) {
    throw std::invalid_argument("sample_detectors: " + named(gate) + " " + why);
}

// A channel's outcomes, drawn per shot: events come at geometric gaps of parameter `total`, each then
// picks its Pauli (code 4·a + b over the qubits, as pauli_probabilities numbers them).
struct ChannelDraw {
    double total = 0.0;
    double log_miss = 0.0;  // log(1 - total)
    // Running sums of the outcome probabilities given that an event happened, matched by index
    // with codes.
    std::vector<double> cumulative;
    std::vector<std::uint8_t> codes;
};

// Entry 0 of p is the chance of no event and is not read. For p = {0.7, 0.1, 0, 0.2}, total is
// 0.3, codes are {1, 3} and cumulative is {1/3, 1}; the zero entry is dropped, so it can never be
// picked.
ChannelDraw channel_draw(const std::vector<double>& p) {
    ChannelDraw d;
    for (std::size_t k = 1; k < p.size(); ++k) d.total += p[k];
    // Rounding can push the sum just above 1, where log1p would give NaN.
    d.total = std::min(d.total, 1.0);
    d.log_miss = std::log1p(-d.total);
    double running = 0.0;
    for (std::size_t k = 1; k < p.size(); ++k) {
        if (p[k] <= 0.0) continue;
        running += p[k];
        d.cumulative.push_back(running / (d.total > 0.0 ? d.total : 1.0));
        d.codes.push_back(static_cast<std::uint8_t>(k));
    }
    // The quotient may round to slightly off 1, so the last bound is set exactly.
    if (!d.cumulative.empty()) d.cumulative.back() = 1.0;
    return d;
}

// Calls hit(shot, code) for the shots of the batch that the channel hits.
template <class Hit>
void draw_hits(const ChannelDraw& d, Random& random, std::uint64_t shots, const Hit& hit) {
    if (d.total <= 0.0 || d.codes.empty()) return;
    const auto code = [&]() -> std::uint8_t {
        // With a single outcome no random number is spent on choosing it.
        if (d.codes.size() == 1) return d.codes[0];
        const double u = random.open01();
        std::size_t k = 0;
        while (k + 1 < d.cumulative.size() && u > d.cumulative[k]) ++k;
        return d.codes[k];
    };
    // At a total of 1 log_miss is minus infinity, so certain events skip the gap formula and only
    // choose their code.
    if (d.total >= 1.0) {
        for (std::uint64_t s = 0; s < shots; ++s) hit(s, code());
        return;
    }
    for (std::uint64_t s = 0;;) {
        // The gap is the number of shots missed before the next event; it is at least k with
        // probability (1 - total)^k. With total = 0.1 and a draw of 0.5, -0.693 / -0.105 is about
        // 6.6, so six shots are skipped and the seventh is hit. The cost follows the number of
        // events, not of shots.
        const double gap = std::floor(std::log(random.open01()) / d.log_miss);
        // Compared as a double before the cast, because a tiny total can give a gap beyond the
        // range of a 64-bit integer.
        if (!(gap < static_cast<double>(shots - s))) return;
        s += static_cast<std::uint64_t>(gap);
        hit(s, code());
        // Steps past the shot just hit, so one channel hits a shot at most once.
        if (++s >= shots) return;
    }
}

class Sampler {
  public:
    // The circuit is kept by reference and must outlive the sampler. The ring size is rounded up
    // to a power of two so that record can wrap with a mask, and all ones in last_write_ means the
    // bit has not been written.
    Sampler(const Circuit& circuit, const DetectorCounts& counts, std::uint64_t seed)
        : circuit_(circuit), counts_(counts), frames_(circuit.n_qubits, kWords), random_(seed),
          ring_size_(std::bit_ceil(std::max<std::uint64_t>(counts.farthest_record, 1))),
          ring_(ring_size_ * kWords), detectors_(counts.detectors * kWords), observables_(counts.observables * kWords),
          last_write_(circuit.n_clbits, ~std::uint64_t{0}) {}

    // Always a whole batch, so that the first n shots are the same draws whatever the total.
    void batch() {
        const std::uint64_t shots = kBatch;
        frames_.clear();
        std::fill(detectors_.begin(), detectors_.end(), 0);
        std::fill(observables_.begin(), observables_.end(), 0);
        shots_ = shots;
        // Counters restart, but ring_ and last_write_ keep old contents. That does no harm: every
        // batch walks the same records, so what a detector or condition reads has been written
        // again earlier in the same batch.
        measurements_ = 0;
        detector_ = 0;
        // Every qubit starts in |0⟩, where a Z changes nothing: the frame takes a random one.
        for (std::uint64_t q = 0; q < circuit_.n_qubits; ++q) randomize_z(q);
        std::uint64_t seen = 0;
        RecordWalk walk(circuit_);
        while (const Gate* gate = walk.next()) {
            if (++seen % kRecordsPerInterruptCheck == 0) check_interrupt();
            apply(*gate, walk);
        }
    }

    // The batch's first `count` shots into rows starting at `shot0`.
    void emit(DetectorSamples& out, std::uint64_t shot0, std::uint64_t count) const {
        emit_bits(detectors_, counts_.detectors, out.packed, out.detectors, shot0, count);
        emit_bits(observables_, counts_.observables, out.packed, out.observables, shot0, count);
    }

  private:
    // Slot of a measurement, by its index since the batch began. In a ring of 128, record 130
    // lands in slot 2 and replaces record 2, so a pointer is good only until the ring comes round.
    std::uint64_t* record(std::uint64_t index) { return ring_.data() + (index & (ring_size_ - 1)) * kWords; }

    // A random Z has no effect on a qubit in a Z eigenstate, but a later h turns it into an X
    // flip. That is how outcomes the noiseless run leaves open come out random here.
    void randomize_z(std::uint64_t q) {
        std::uint64_t* z = frames_.z_words(q);
        for (std::uint64_t w = 0; w < kWords; ++w) z[w] = random_.next();
    }

    void emit_bits(const std::vector<std::uint64_t>& bits, std::uint64_t n, bool packed, std::vector<std::uint8_t>& rows,
                   std::uint64_t shot0, std::uint64_t count) const {
        const std::uint64_t width = packed ? (n + 7) / 8 : n;
        const std::uint64_t words = (count + 63) / 64;
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t* w = bits.data() + k * kWords;
            for (std::uint64_t i = 0; i < words; ++i) {
                std::uint64_t word = w[i];
                // Drops shots past count in a partial last word: 100 shots use two words, and the
                // second keeps 36 bits. A multiple of 64 skips this, as its mask would be zero and
                // clear a full word.
                if (i == words - 1 && count % 64 != 0) word &= (std::uint64_t{1} << (count % 64)) - 1;
                while (word != 0) {
                    const std::uint64_t s = shot0 + i * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
                    // Clears the lowest set bit, so the loop runs once per event. Rows only ever
                    // gain ones, which is why the caller must hand them over zeroed.
                    word &= word - 1;
                    if (packed) {
                        rows[s * width + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
                    } else {
                        rows[s * width + k] = 1;
                    }
                }
            }
        }
    }

    // A back of 1 is the latest measurement, since measurements_ already points at the next slot.
    // XOR into the target lets several observable_include records with the same index add up.
    void parity(const Gate& gate, std::uint64_t* into) {
        for (std::uint64_t back : gate.records) {
            const std::uint64_t* r = record(measurements_ - back);
            for (std::uint64_t w = 0; w < kWords; ++w) into[w] ^= r[w];
        }
    }

    void apply_pauli(std::uint64_t q, std::uint8_t code, std::uint64_t shot) {
        const std::uint64_t bit = std::uint64_t{1} << (shot % 64);
        // Codes 1, 2 and 3 are X, Y and Z: Y flips both frame bits, and 0 flips neither.
        if (code == 1 || code == 2) frames_.x_words(q)[shot / 64] ^= bit;
        if (code == 2 || code == 3) frames_.z_words(q)[shot / 64] ^= bit;
    }

    const ChannelDraw& draw_for(const Gate& gate) {
        // The records of a repeated block are the same objects every round, so this is one entry each.
        auto it = draws_.find(&gate);
        if (it == draws_.end()) it = draws_.emplace(&gate, channel_draw(pauli_probabilities(gate))).first;
        // The reference stays valid when later insertions rehash, since unordered_map does not
        // move its elements.
        return it->second;
    }

    void apply(const Gate& gate, RecordWalk& walk) {
        const auto q = [&](std::size_t k) { return walk.qubit(gate, k); };
        switch (gate.kind) {
            case GateKind::measure: {
                std::uint64_t* r = record(measurements_);
                const std::uint64_t* x = frames_.x_words(q(0));
                // The X bit tells whether this shot's outcome differs from the noiseless one, so
                // the record stores a flip and not the outcome itself.
                std::copy(x, x + kWords, r);
                // A readout error changes only the record; the frame, and so the qubit, stays as
                // it was.
                if (gate.flip && *gate.flip > 0.0) {
                    auto it = draws_.find(&gate);
                    if (it == draws_.end()) it = draws_.emplace(&gate, channel_draw({1.0 - *gate.flip, *gate.flip})).first;
                    draw_hits(it->second, random_, shots_,
                              [&](std::uint64_t s, std::uint8_t) { r[s / 64] ^= std::uint64_t{1} << (s % 64); });
                }
                const std::uint64_t bit = walk.clbit(gate.clbit);
                // Stores the index before the increment, so that a later condition finds exactly
                // this record.
                if (bit < last_write_.size()) last_write_[bit] = measurements_;
                ++measurements_;
                randomize_z(q(0));
                return;
            }
            case GateKind::reset: {
                std::uint64_t* x = frames_.x_words(q(0));
                // A reset discards any flip the qubit carried, and the fresh state again takes a
                // random Z.
                std::fill(x, x + kWords, 0);
                randomize_z(q(0));
                return;
            }
            // Detectors are numbered in walk order, the order in which count_detectors counted
            // them.
            case GateKind::detector: parity(gate, detectors_.data() + (detector_++) * kWords); return;
            case GateKind::observable_include: parity(gate, observables_.data() + gate.value * kWords); return;
            case GateKind::barrier:
            case GateKind::probe:
            // Paulis of the circuit belong to the noiseless run too, and passing a frame through
            // them changes only its sign.
            case GateKind::x:
            case GateKind::y:
            case GateKind::z:
                return;
            case GateKind::h: frames_.h(q(0)); return;
            case GateKind::s:
            // s and sdg differ only in the sign they give, which a frame does not keep, so one
            // update serves both.
            case GateKind::sdg: frames_.s(q(0)); return;
            case GateKind::cx: frames_.cx(q(0), q(1)); return;
            case GateKind::cy: frames_.cy(q(0), q(1)); return;
            case GateKind::cz: frames_.cz(q(0), q(1)); return;
            case GateKind::swap: frames_.swap(q(0), q(1)); return;
            case GateKind::if_test: return condition(gate, walk);
            default: break;
        }
        if (is_pauli_channel(gate.kind)) {
            const ChannelDraw& d = draw_for(gate);
            const std::uint64_t a = q(0);
            const std::uint64_t b = gate.qubits.size() > 1 ? q(1) : a;
            const bool two = gate.qubits.size() > 1;
            draw_hits(d, random_, shots_, [&](std::uint64_t s, std::uint8_t code) {
                if (two) {
                    // The high two bits belong to the first qubit: code 7 splits into 1 and 3, an
                    // X on a and a Z on b.
                    apply_pauli(a, code >> 2, s);
                    apply_pauli(b, code & 3, s);
                } else {
                    apply_pauli(a, code, s);
                }
            });
            return;
        }
        const GateRow& row = gate_row(gate.kind);
        // Gates without a case above run through their listed Clifford steps; an empty list means
        // there is no such form.
        if (row.clifford_steps.empty()) refuse(gate, "cannot run on Pauli frames (it is not a Clifford gate or a Pauli channel)");
        // Steps name operands by position, so the walk's qubit numbers are looked up once before
        // the loop.
        std::array<std::uint64_t, kMaxCliffordOperands> qubits{};
        for (std::size_t k = 0; k < gate.qubits.size() && k < qubits.size(); ++k) qubits[k] = q(k);
        for (const CliffordStep& step : row.clifford_steps) {
            const std::uint64_t a = qubits[step.a], b = qubits[step.b];
            switch (step.primitive) {
                case CliffordPrimitive::h: frames_.h(a); break;
                case CliffordPrimitive::s:
                case CliffordPrimitive::sdg: frames_.s(a); break;
                case CliffordPrimitive::cx: frames_.cx(a, b); break;
                case CliffordPrimitive::cy: frames_.cy(a, b); break;
                case CliffordPrimitive::cz: frames_.cz(a, b); break;
                case CliffordPrimitive::swap: frames_.swap(a, b); break;
                default: break;  // Paulis move signs only
            }
        }
    }

    // A Pauli correction on one measured bit: it applies where the bit differs from the noiseless run's,
    // so the frame takes it exactly on the shots whose record flipped.
    void condition(const Gate& gate, RecordWalk& walk) {
        // The tested value is not read: whether the condition asks for 0 or 1, a flipped bit
        // changes whether the body runs.
        if (gate.clbits.size() != 1 || !gate.sub) refuse(gate, "on more than one classical bit cannot run on Pauli frames");
        const std::uint64_t bit = walk.clbit(gate.clbits[0]);
        if (bit >= last_write_.size() || last_write_[bit] == ~std::uint64_t{0})
            refuse(gate, "reads a classical bit that no earlier measurement wrote");
        // Older records have been overwritten. In a ring of 128, record 2 can still be read while
        // measurements_ is 130, but not at 131.
        if (measurements_ - last_write_[bit] > ring_size_) refuse(gate, "reads a measurement too far back");
        const std::uint64_t* flipped = record(last_write_[bit]);
        for (const Node& node : gate.sub->nodes) {
            const Gate& g = node.gate;
            if (g.kind == GateKind::barrier) continue;
            if (g.kind != GateKind::x && g.kind != GateKind::y && g.kind != GateKind::z)
                refuse(gate, "holds a gate other than a Pauli, which Pauli frames cannot condition");
            // The body's qubit number is a position in the if_test's own operand list, which the
            // walk maps to the circuit's qubit.
            const std::uint64_t target = walk.qubit(gate, g.qubits[0]);
            if (g.kind != GateKind::z) frames_.flip_x(target, flipped);
            if (g.kind != GateKind::x) frames_.flip_z(target, flipped);
        }
    }

    const Circuit& circuit_;
    DetectorCounts counts_;
    PauliFrames frames_;
    Random random_;
    // Declared before ring_ because members are initialized in declaration order and ring_ takes
    // its length from it.
    std::uint64_t ring_size_;
    std::vector<std::uint64_t> ring_;
    std::vector<std::uint64_t> detectors_;
    std::vector<std::uint64_t> observables_;
    std::vector<std::uint64_t> last_write_;
    // Keyed by address, which works because the circuit is const and stays in place while the
    // sampler lives.
    std::unordered_map<const Gate*, ChannelDraw> draws_;
    std::uint64_t shots_ = 0;
    std::uint64_t measurements_ = 0;
    std::uint64_t detector_ = 0;
};

}  // namespace

DetectorCounts count_detectors(const Circuit& circuit) {
    // Ruling this out here lets parity subtract without going below zero.
    if (circuit.record_reach() > 0)
        throw std::invalid_argument("zel: a detector or observable reads a measurement record " +
                                    std::to_string(circuit.record_reach()) +
                                    " before the circuit's first measurement");
    DetectorCounts counts;
    std::uint64_t seen = 0;
    for (RecordWalk walk(circuit); const Gate* gate = walk.next();) {
        if (++seen % kRecordsPerInterruptCheck == 0) check_interrupt();
        if (gate->kind == GateKind::detector) ++counts.detectors;
        // Observables are sized by index, so a circuit that uses only index 3 still gets four
        // columns.
        if (gate->kind == GateKind::observable_include) counts.observables = std::max(counts.observables, gate->value + 1);
        if (is_annotation(gate->kind))
            for (std::uint64_t back : gate->records) counts.farthest_record = std::max(counts.farthest_record, back);
    }
    // A condition reads the last writer of its bit, which may lie further back than any detector reads.
    counts.farthest_record = std::max<std::uint64_t>(counts.farthest_record, 1) + 64;
    return counts;
}

DetectorSamples sample_detectors(const Circuit& circuit, std::uint64_t shots, std::optional<std::uint64_t> seed,
                                 bool packed) {
    circuit.require_bound("sample_detectors");
    DetectorSamples out;
    out.shots = shots;
    out.packed = packed;
    // Counting comes first because it rejects bad record references and fixes the row widths
    // before memory is taken.
    out.counts = count_detectors(circuit);
    const auto width = [&](std::uint64_t n) { return packed ? (n + 7) / 8 : n; };
    // The products below must not wrap to a small allocation that the shots then overrun.
    const std::uint64_t widest = std::max(width(out.counts.detectors), width(out.counts.observables));
    if (widest != 0 && shots > out.detectors.max_size() / widest)
        throw std::length_error("sample_detectors: " + std::to_string(shots) + " shots of " + std::to_string(widest) +
                                " bytes each cannot be allocated");
    out.detectors.assign(shots * width(out.counts.detectors), 0);
    out.observables.assign(shots * width(out.counts.observables), 0);
    std::uint64_t start = 0;
    if (seed) {
        start = *seed;
    } else {
        std::random_device device;
        // random_device gives 32 bits a call, so two calls fill the seed.
        start = (std::uint64_t{device()} << 32) ^ device();
    }
    Sampler sampler(circuit, out.counts, start);
    for (std::uint64_t done = 0; done < shots; done += kBatch) {
        sampler.batch();
        // The last batch is run in full but only partly written: 5000 shots take 2048, 2048 and
        // 904.
        sampler.emit(out, done, std::min(kBatch, shots - done));
    }
    return out;
}

}  // namespace zel
