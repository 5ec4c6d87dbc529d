#include "dem/error_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "circuit/channel.h"
#include "circuit/interrupt.h"
#include "circuit/ops/gate_row.h"

namespace zel {
namespace {

using Targets = std::vector<std::uint64_t>;

constexpr std::uint64_t kRecordsPerInterruptCheck = 4096;

// a ^= b on sorted sets. The sets are a few targets each, so the merge goes through one scratch buffer
// instead of allocating a new set every time.
void toggle(Targets& a, const Targets& b) {
    if (b.empty()) return;
    if (a.empty()) {
        a = b;
        return;
    }
    thread_local Targets scratch;
    scratch.clear();
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(scratch));
    a.assign(scratch.begin(), scratch.end());
}

struct TargetsHash {
    std::size_t operator()(const Targets& t) const {
        // Every target mixed in full (splitmix64's finaliser): detector numbers are small and close together.
        std::uint64_t h = t.size();
        for (std::uint64_t v : t) {
            std::uint64_t z = h + 0x9e3779b97f4a7c15ULL + v;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            h = z ^ (z >> 31);
        }
        return static_cast<std::size_t>(h);
    }
};

Targets xor_of(const Targets& a, const Targets& b) {
    Targets out = a;
    toggle(out, b);
    return out;
}

std::uint64_t detector_count(const Targets& t) {
    return static_cast<std::uint64_t>(std::count_if(t.begin(), t.end(), [](std::uint64_t v) { return v < kObservableTarget; }));
}

std::string number(double x) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, x);
    return std::string(text, result.ptr);
}

// The walk back through the records, blocks entered from their end: a stack of its own, as blocks nest
// deeper than the C++ stack.
class ReverseWalk {
  public:
    explicit ReverseWalk(const Circuit& circuit) {
        std::vector<std::uint64_t> identity(circuit.n_qubits);
        for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) identity[i] = i;
        stack_.push_back({&circuit, circuit.nodes.size(), std::move(identity)});
    }

    const Gate* next() {
        while (!stack_.empty()) {
            Level& level = stack_.back();
            if (level.next == 0) {
                stack_.pop_back();
                continue;
            }
            const Gate& gate = level.circuit->nodes[--level.next].gate;
            if (gate.kind != GateKind::composite) return &gate;
            if (!gate.sub) continue;
            std::vector<std::uint64_t> inner(gate.sub->n_qubits, 0);
            for (std::size_t k = 0; k < gate.qubits.size() && k < inner.size(); ++k)
                inner[k] = level.qubit_map[gate.qubits[k]];
            stack_.push_back({gate.sub.get(), gate.sub->nodes.size(), std::move(inner)});
        }
        return nullptr;
    }

    std::uint64_t qubit(const Gate& gate, std::size_t k) const { return stack_.back().qubit_map[gate.qubits[k]]; }

  private:
    struct Level {
        const Circuit* circuit;
        std::size_t next;
        std::vector<std::uint64_t> qubit_map;
    };
    std::vector<Level> stack_;
};

// Bits of a one-qubit Pauli code (1 X, 2 Y, 3 Z) as x (bit 0) and z (bit 1).
constexpr std::array<std::uint32_t, 4> kPauliBits = {0, 1, 3, 2};

class Analyzer {
  public:
    Analyzer(const Circuit& circuit, bool decompose, bool approximate_disjoint)
        : circuit_(circuit), decompose_(decompose), approximate_disjoint_(approximate_disjoint), x_(circuit.n_qubits),
          z_(circuit.n_qubits) {}

    DetectorErrorModel run() {
        count();
        std::uint64_t measurements = total_measurements_;
        std::uint64_t detector = model_.num_detectors;
        std::uint64_t seen = 0;
        ReverseWalk walk(circuit_);
        while (const Gate* record = walk.next()) {
            if (++seen % kRecordsPerInterruptCheck == 0) check_interrupt();
            const Gate& gate = *record;
            const auto q = [&](std::size_t k) { return walk.qubit(gate, k); };
            switch (gate.kind) {
                case GateKind::detector:
                case GateKind::observable_include: {
                    const std::uint64_t target =
                        gate.kind == GateKind::detector ? --detector : (kObservableTarget | gate.value);
                    if (gate.kind == GateKind::detector && !gate.params.empty())
                        model_.detector_coords.emplace_back(target, gate.params);
                    for (std::uint64_t back : gate.records) toggle(pending_[measurements - back], {target});
                    continue;
                }
                case GateKind::measure: {
                    --measurements;
                    Targets flipped;
                    if (auto it = pending_.find(measurements); it != pending_.end()) {
                        flipped = std::move(it->second);
                        pending_.erase(it);
                    }
                    const std::uint64_t qubit = q(0);
                    if (!x_[qubit].empty()) nondeterministic(x_[qubit], "anticommutes with a measurement");
                    if (gate.flip && *gate.flip > 0.0) add(flipped, *gate.flip, {flipped});
                    toggle(z_[qubit], flipped);
                    continue;
                }
                case GateKind::reset: {
                    const std::uint64_t qubit = q(0);
                    if (!x_[qubit].empty()) nondeterministic(x_[qubit], "anticommutes with a reset");
                    z_[qubit].clear();
                    continue;
                }
                case GateKind::barrier:
                case GateKind::probe:
                case GateKind::x:
                case GateKind::y:
                case GateKind::z:
                    continue;
                case GateKind::if_test:
                    throw std::invalid_argument(
                        "detector_error_model: classically controlled blocks (if_test) are not supported");
                default: break;
            }
            if (is_pauli_channel(gate.kind)) {
                channel(gate, walk);
                continue;
            }
            const GateRow& row = gate_row(gate.kind);
            if (row.clifford_steps.empty())
                throw std::invalid_argument("detector_error_model: " + std::string(row.name) +
                                            " is not a Clifford gate or a Pauli channel");
            std::array<std::uint64_t, kMaxCliffordOperands> qubits{};
            for (std::size_t k = 0; k < gate.qubits.size() && k < qubits.size(); ++k) qubits[k] = q(k);
            // Backwards: the last step first. Each primitive is its own inverse on frames.
            for (auto it = row.clifford_steps.rbegin(); it != row.clifford_steps.rend(); ++it)
                step(it->primitive, qubits[it->a], qubits[it->b]);
        }
        // Every qubit starts in |0⟩, which fixes Z and nothing else.
        for (std::uint64_t qubit = 0; qubit < circuit_.n_qubits; ++qubit)
            if (!x_[qubit].empty()) nondeterministic(x_[qubit], "anticommutes with the initial |0⟩ state");
        finish();
        return std::move(model_);
    }

  private:
    void count() {
        if (circuit_.record_reach() > 0)
            throw std::invalid_argument("detector_error_model: a detector or observable reads a measurement record " +
                                        std::to_string(circuit_.record_reach()) +
                                        " before the circuit's first measurement");
        total_measurements_ = circuit_.measurement_count();
        // Detectors and observables counted through the blocks, each distinct block once.
        std::unordered_map<const Circuit*, std::pair<std::uint64_t, std::uint64_t>> done;
        struct Frame {
            const Circuit* circuit;
            std::size_t next;
            std::uint64_t detectors;
        };
        std::vector<Frame> stack{{&circuit_, 0, 0}};
        std::uint64_t observables = 0;
        while (true) {
            Frame& frame = stack.back();
            if (frame.next == frame.circuit->nodes.size()) {
                const std::uint64_t found = frame.detectors;
                const Circuit* finished = frame.circuit;
                stack.pop_back();
                done[finished] = {found, 0};
                if (stack.empty()) {
                    model_.num_detectors = found;
                    break;
                }
                stack.back().detectors += found;
                ++stack.back().next;
                continue;
            }
            const Gate& gate = frame.circuit->nodes[frame.next].gate;
            if (gate.kind == GateKind::composite && gate.sub) {
                if (auto it = done.find(gate.sub.get()); it != done.end()) {
                    frame.detectors += it->second.first;
                    ++frame.next;
                } else {
                    stack.push_back({gate.sub.get(), 0, 0});
                }
                continue;
            }
            if (gate.kind == GateKind::detector) ++frame.detectors;
            if (gate.kind == GateKind::observable_include) observables = std::max(observables, gate.value + 1);
            ++frame.next;
        }
        model_.num_observables = observables;
    }

    [[noreturn]] void nondeterministic(const Targets& targets, const char* why) {
        const std::uint64_t t = targets.front();
        const std::string what = t < kObservableTarget ? "detector D" + std::to_string(t)
                                                       : "observable L" + std::to_string(t & ~kObservableTarget);
        throw std::invalid_argument("detector_error_model: " + what + " is not deterministic without noise: it " +
                                    why);
    }

    void step(CliffordPrimitive primitive, std::uint64_t a, std::uint64_t b) {
        switch (primitive) {
            case CliffordPrimitive::h: x_[a].swap(z_[a]); break;
            case CliffordPrimitive::s:
            case CliffordPrimitive::sdg: toggle(z_[a], x_[a]); break;
            case CliffordPrimitive::cx:
                toggle(x_[b], x_[a]);
                toggle(z_[a], z_[b]);
                break;
            case CliffordPrimitive::cz:
                toggle(z_[b], x_[a]);
                toggle(z_[a], x_[b]);
                break;
            case CliffordPrimitive::cy:
                step(CliffordPrimitive::s, b, b);
                step(CliffordPrimitive::cx, a, b);
                step(CliffordPrimitive::s, b, b);
                break;
            case CliffordPrimitive::swap:
                x_[a].swap(x_[b]);
                z_[a].swap(z_[b]);
                break;
            default: break;
        }
    }

    // What a one-qubit Pauli (bits x, z) on `qubit` flips, and its parts for decomposition.
    void symptoms(std::uint64_t qubit, std::uint32_t bits, Targets& all, std::vector<Targets>& parts) const {
        if (bits & 1) {
            toggle(all, z_[qubit]);
            if (!z_[qubit].empty()) parts.push_back(z_[qubit]);
        }
        if (bits & 2) {
            toggle(all, x_[qubit]);
            if (!x_[qubit].empty()) parts.push_back(x_[qubit]);
        }
    }

    void channel(const Gate& gate, const ReverseWalk& walk) {
        const bool two = gate.qubits.size() == 2;
        const std::uint64_t a = walk.qubit(gate, 0);
        const std::uint64_t b = two ? walk.qubit(gate, 1) : a;
        std::vector<double> independent;
        const double p = gate.params.empty() ? 0.0 : gate.params[0];
        if (gate.kind == GateKind::depolarize1) {
            independent.assign(3, p == 0.0 ? 0.0 : 0.5 - 0.5 * std::sqrt(1.0 - 4.0 * p / 3.0));
            if (!(1.0 - 4.0 * p / 3.0 >= 0.0)) throw std::invalid_argument("detector_error_model: depolarize1 above 3/4");
        } else if (gate.kind == GateKind::depolarize2) {
            if (!(1.0 - 16.0 * p / 15.0 >= 0.0))
                throw std::invalid_argument("detector_error_model: depolarize2 above 15/16");
            independent.assign(15, p == 0.0 ? 0.0 : 0.5 - 0.5 * std::pow(1.0 - 16.0 * p / 15.0, 0.125));
        } else {
            const std::vector<double> disjoint = pauli_probabilities(gate);
            try {
                independent = independent_pauli_probabilities(disjoint);
            } catch (const std::invalid_argument&) {
                if (!approximate_disjoint_) throw;
                independent.assign(disjoint.begin() + 1, disjoint.end());
            }
        }
        for (std::size_t k = 0; k < independent.size(); ++k) {
            if (!(independent[k] > 0.0)) continue;
            const std::uint32_t code = static_cast<std::uint32_t>(k + 1);
            Targets all;
            std::vector<Targets> parts;
            if (two) {
                symptoms(a, kPauliBits[code >> 2], all, parts);
                Targets on_a = all;
                const std::size_t parts_on_a = parts.size();
                symptoms(b, kPauliBits[code & 3], all, parts);
                // A hyperedge of a two-qubit error splits first into the errors of its two qubits, as the
                // channels of single qubits give them; only where one of those is a hyperedge too do the X
                // and Z parts of each qubit's Pauli stand alone.
                Targets on_b = xor_of(all, on_a);
                const auto edge = [](const Targets& t) { return detector_count(t) >= 1 && detector_count(t) <= 2; };
                if (decompose_ && edge(on_a) && edge(on_b) && parts_on_a > 0 && parts.size() > parts_on_a &&
                    detector_count(on_a) + detector_count(on_b) == detector_count(all)) {
                    // Even a graphlike error of two qubits goes in as the errors of each, the edges its
                    // qubits' own channels give, where they share no detector.
                    add(all, independent[k], {std::move(on_a), std::move(on_b)}, true);
                    continue;
                }
            } else {
                symptoms(a, kPauliBits[code], all, parts);
            }
            add(all, independent[k], std::move(parts), false);
        }
    }

    // The pieces a matching decoder takes, where the error's own structure gives them: its qubits' errors,
    // or the X and Z parts of its Pauli, when those are edges that share no detector. Empty otherwise:
    // finish() then splits it along the model's own edges.
    std::vector<Targets> pieces(const Targets& all, std::vector<Targets> parts, bool by_qubit) const {
        if (by_qubit) return parts;
        const std::uint64_t n = detector_count(all);
        if (n <= 2) return {all};
        std::uint64_t sum = 0;
        bool graphlike = !parts.empty();
        for (const Targets& part : parts) {
            const std::uint64_t k = detector_count(part);
            graphlike = graphlike && k >= 1 && k <= 2;
            sum += k;
        }
        if (graphlike && sum == n) return parts;
        return {};
    }

    // A split of `all` into pieces that are each a graphlike error of the model (detectors, with the
    // observables that error has), whose XOR is `all`; empty when none is found. `graphlike` maps the
    // detectors of each graphlike error to its targets. Depth-first over the first detector's partner.
    using Graphlike = std::unordered_map<Targets, std::vector<Targets>, TargetsHash>;

    static bool split(const Targets& rest, const Graphlike& graphlike, std::vector<Targets>& out, int& budget) {
        if (rest.empty()) return true;
        if (--budget < 0) return false;
        const std::uint64_t n = detector_count(rest);
        if (n == 0) return false;
        const std::uint64_t first = rest[0];
        // Pairs before the boundary: fewer pieces, as a decoder's graph would hold them.
        for (std::uint64_t j = 1; j <= n; ++j) {
            Targets key = j < n ? Targets{first, rest[j]} : Targets{first};
            auto it = graphlike.find(key);
            if (it == graphlike.end()) continue;
            for (const Targets& piece : it->second) {
                Targets left = xor_of(rest, piece);
                out.push_back(piece);
                if (split(left, graphlike, out, budget)) return true;
                out.pop_back();
            }
        }
        return false;
    }

    // What is left over once every piece is placed: observables alone go with the last piece.
    static void fold_observables(const Targets& all, std::vector<Targets>& pieces) {
        Targets check;
        for (const Targets& piece : pieces) toggle(check, piece);
        toggle(check, all);
        if (!check.empty() && !pieces.empty()) toggle(pieces.back(), check);
    }

    void add(const Targets& all, double p, std::vector<Targets> parts, bool by_qubit = false) {
        if (all.empty() || !(p > 0.0)) return;
        auto [it, added] = index_.try_emplace(all, errors_.size());
        if (added) {
            ErrorMechanism e;
            e.probability = p;
            e.targets = all;
            if (decompose_) e.pieces = pieces(all, std::move(parts), by_qubit);
            by_qubit_.push_back(by_qubit);
            errors_.push_back(std::move(e));
            return;
        }
        double& q = errors_[it->second].probability;
        q = q * (1.0 - p) + p * (1.0 - q);
    }

    void finish() {
        if (decompose_) {
            // Like a matching decoder's graph: every error of at most two detectors is an edge, and a
            // hyperedge is split into edges the model has, observables included, where it can be.
            Graphlike graphlike;
            for (const ErrorMechanism& e : errors_) {
                const std::uint64_t n = detector_count(e.targets);
                if (n == 0 || n > 2) continue;
                graphlike[Targets(e.targets.begin(), e.targets.begin() + n)].push_back(e.targets);
            }
            for (std::size_t i = 0; i < errors_.size(); ++i) {
                ErrorMechanism& e = errors_[i];
                if (by_qubit_[i] || detector_count(e.targets) <= 2 || !e.pieces.empty()) continue;
                std::vector<Targets> out;
                int budget = 256;
                if (split(e.targets, graphlike, out, budget)) {
                    e.pieces = std::move(out);
                    continue;
                }
                // Neither: the detectors two by two, the observables with the last pair.
                const Targets detectors(e.targets.begin(), e.targets.begin() + detector_count(e.targets));
                out.clear();
                const std::uint64_t n = detectors.size();
                for (std::uint64_t k = 0; k < n; k += 2)
                    out.push_back(Targets(detectors.begin() + k, detectors.begin() + std::min(n, k + 2)));
                fold_observables(e.targets, out);
                e.pieces = std::move(out);
            }
        }
        // Found walking backwards: reverse to the order of the circuit.
        std::reverse(errors_.begin(), errors_.end());
        model_.errors = std::move(errors_);
        std::reverse(model_.detector_coords.begin(), model_.detector_coords.end());
    }

    const Circuit& circuit_;
    bool decompose_;
    bool approximate_disjoint_;
    std::vector<Targets> x_, z_;  // per qubit: the targets whose frame has X (resp. Z) there
    std::unordered_map<std::uint64_t, Targets> pending_;  // measurement index -> the targets reading it
    std::unordered_map<Targets, std::size_t, TargetsHash> index_;
    std::vector<ErrorMechanism> errors_;
    std::vector<bool> by_qubit_;  // per error: its pieces are its two qubits' errors
    std::uint64_t total_measurements_ = 0;
    DetectorErrorModel model_;
};

}  // namespace

std::vector<double> independent_pauli_probabilities(const std::vector<double>& p) {
    const std::size_t n = p.size();
    std::vector<double> out(n - 1, 0.0);
    std::size_t nonzero = 0, last = 0;
    for (std::size_t k = 1; k < n; ++k)
        if (p[k] > 0.0) ++nonzero, last = k;
    if (nonzero == 0) return out;
    if (nonzero == 1) {
        out[last - 1] = p[last];
        return out;
    }
    // Codes as bit vectors (x then z per qubit, the first qubit high), so that products are XORs and the
    // characters are (-1)^(u·v).
    const auto bits = [&](std::size_t code) -> std::uint32_t {
        if (n == 4) return kPauliBits[code];
        return (kPauliBits[code >> 2] << 2) | kPauliBits[code & 3];
    };
    std::vector<double> lambda(n, 0.0);
    for (std::size_t u = 0; u < n; ++u)
        for (std::size_t c = 0; c < n; ++c)
            lambda[u] += (std::popcount(static_cast<std::uint32_t>(u) & bits(c)) % 2 ? -1.0 : 1.0) * p[c];
    for (std::size_t u = 1; u < n; ++u)
        if (!(lambda[u] > 0.0))
            throw std::invalid_argument("detector_error_model: a Pauli channel is not a product of independent Pauli errors");
    for (std::size_t c = 1; c < n; ++c) {
        double y = 0.0;
        for (std::size_t u = 1; u < n; ++u)
            y += (std::popcount(static_cast<std::uint32_t>(u) & bits(c)) % 2 ? -1.0 : 1.0) * std::log(lambda[u]);
        y *= -2.0 / static_cast<double>(n);
        const double q = -0.5 * std::expm1(y);
        if (q < -1e-15)
            throw std::invalid_argument(
                "detector_error_model: a Pauli channel is not a product of independent Pauli errors (it would need a "
                "negative probability); pass approximate_disjoint_errors=True to take its outcomes as independent");
        out[c - 1] = q > 1e-15 ? q : 0.0;
    }
    return out;
}

DetectorErrorModel detector_error_model(const Circuit& circuit, bool decompose_errors, bool approximate_disjoint_errors) {
    circuit.require_bound("detector_error_model");
    return Analyzer(circuit, decompose_errors, approximate_disjoint_errors).run();
}

std::string DetectorErrorModel::text() const {
    std::string out;
    const auto name = [](std::uint64_t t) {
        std::string text(1, t < kObservableTarget ? 'D' : 'L');
        text += std::to_string(t < kObservableTarget ? t : t & ~kObservableTarget);
        return text;
    };
    std::vector<bool> named_detector(num_detectors, false), named_observable(num_observables, false);
    for (const ErrorMechanism& e : errors) {
        out += "error(" + number(e.probability) + ")";
        if (e.pieces.empty()) {
            for (std::uint64_t t : e.targets) {
                out += ' ';
                out += name(t);
            }
        } else {
            for (std::size_t i = 0; i < e.pieces.size(); ++i) {
                if (i) out += " ^";
                for (std::uint64_t t : e.pieces[i]) {
                    out += ' ';
                    out += name(t);
                }
            }
        }
        out += "\n";
        for (std::uint64_t t : e.targets) {
            if (t < kObservableTarget) named_detector[t] = true;
            else named_observable[t & ~kObservableTarget] = true;
        }
    }
    for (const auto& [index, coords] : detector_coords) {
        out += "detector(";
        for (std::size_t i = 0; i < coords.size(); ++i) out += (i ? ", " : "") + number(coords[i]);
        out += ") D";
        out += std::to_string(index);
        out += '\n';
        named_detector[index] = true;
    }
    for (std::uint64_t k = 0; k < num_detectors; ++k)
        if (!named_detector[k]) {
            out += "detector D";
            out += std::to_string(k);
            out += '\n';
        }
    for (std::uint64_t k = 0; k < num_observables; ++k)
        if (!named_observable[k]) {
            out += "logical_observable L";
            out += std::to_string(k);
            out += '\n';
        }
    return out;
}

}  // namespace zel
