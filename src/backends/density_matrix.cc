#include "backends/density_matrix.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "backends/channel_kernels.h"
#include "backends/trajectories.h"
#include "circuit/channel.h"
#include "circuit/ops/gate_row.h"
#include "statevector/dense_kernels.h"
#include "statevector/executor.h"
#include "statevector/fusion.h"
#include "statevector/interrupt.h"
#include "statevector/kernels.h"

namespace zel {
namespace {

// Spelled out so that no fused multiply-add can creep in.
inline Amplitude times(Amplitude a, Amplitude b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// Computes a·conj(b), the product that fills an outer product or K ⊗ conj(K). For a = 1+2i and b =
// 3+4i it gives (3+8) + (6−4)i = 11+2i.
inline Amplitude times_conj(Amplitude a, Amplitude b) {
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}
inline Amplitude scaled(Amplitude a, double s) { return {a.real() * s, a.imag() * s}; }

// Moves qubits from the column side to the row side: with n = 3, {0, 2} becomes {3, 5}.
std::vector<std::uint64_t> shifted(const std::vector<std::uint64_t>& qubits, std::uint64_t n) {
    std::vector<std::uint64_t> out;
    out.reserve(qubits.size());
    for (std::uint64_t q : qubits) out.push_back(q + n);
    return out;
}

// The superoperator Σ_k K ⊗ conj(K) of Kraus operators on k qubits, on the 2k local qubits
// [qubits (columns)..., qubits + n (rows)...]: local index c + d·r for entry (r, c).
std::vector<Amplitude> superoperator(const std::vector<KrausMatrix>& kraus, std::uint64_t d) {
    // From ρ'(r2, c2) = Σ K[r2, r] · ρ(r, c) · conj(K[c2, c]): the output pair (r2, c2) picks the
    // row and the input pair (r, c) the column. For d = 2 the matrix is 4 x 4, and output entry
    // (1, 0) sits in row 0 + 2·1 = 2.
    const std::uint64_t dd = d * d;
    std::vector<Amplitude> s(dd * dd, Amplitude{0.0, 0.0});
    for (const KrausMatrix& k : kraus)
        for (std::uint64_t r2 = 0; r2 < d; ++r2)
            for (std::uint64_t c2 = 0; c2 < d; ++c2)
                for (std::uint64_t r = 0; r < d; ++r)
                    for (std::uint64_t c = 0; c < d; ++c)
                        s[(c2 + d * r2) * dd + (c + d * r)] += times_conj(k[r2 * d + r], k[c2 * d + c]);
    return s;
}

// Column qubits come first so that they form the low local bits, matching the c + d·r index of
// superoperator. With n = 3, {2, 0} becomes {2, 0, 5, 3}; changing the order here means changing
// it there too.
std::vector<std::uint64_t> super_qubits(const std::vector<std::uint64_t>& qubits, std::uint64_t n) {
    std::vector<std::uint64_t> out = qubits;
    for (std::uint64_t q : qubits) out.push_back(q + n);
    return out;
}

// One pass over the 2n-qubit entries (two for a native gate).
struct Op {
    // Not owned: the gate must outlive the op.
    const Gate* native = nullptr;          // a real gate, applied by its own kernel to rows and columns
    std::vector<std::uint64_t> qubits;     // native: the gate's qubits; otherwise qubits of the 2n
    std::vector<Amplitude> matrix;
    // Also serves as a tag: both halves of a split unitary share one pointer, which lets
    // add_channel find and remove them together. Null for a channel, and for an op that has
    // already absorbed one.
    std::shared_ptr<const FusionGroup> source;  // the gates a unitary op came from, for merging a channel

    void apply(State& entries, std::uint64_t n) const {
        if (native) {
            // Rows and columns are disjoint qubits, so the two passes commute and their order does
            // not affect the result.
            apply_gate(entries, *native, shifted(qubits, n));
            apply_gate(entries, *native, qubits);
        } else if (qubits.size() <= 6) {
            apply_dense(whole_state(entries), qubits, matrix);
        } else {
            apply_matrix(entries, qubits, matrix);
        }
    }
};

// Appends UρU† as ops. From two qubits up, U on the rows and conj(U) on the columns stay separate
// passes, since their joint matrix would have 16^k entries for k qubits: 256 instead of twice 16
// for a pair.
void unitary_ops(const std::vector<std::uint64_t>& qubits, const std::vector<Amplitude>& u, std::uint64_t n,
                 std::vector<Op>& ops, const std::shared_ptr<const FusionGroup>& source = nullptr) {
    const std::uint64_t d = std::uint64_t{1} << qubits.size();
    if (qubits.size() == 1) {
        // One pass of U ⊗ conj(U) instead of two.
        ops.push_back({nullptr, super_qubits(qubits, n), superoperator({u}, d), source});
        return;
    }
    // The right-hand factor U† acts on the column index as Σ ρ(r, c)·conj(U[c2, c]), hence the
    // plain conjugate here and not the transpose.
    std::vector<Amplitude> conjugate(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) conjugate[i] = std::conj(u[i]);
    ops.push_back({nullptr, shifted(qubits, n), u, source});
    ops.push_back({nullptr, qubits, std::move(conjugate), source});
}

// a·b for square row-major matrices.
std::vector<Amplitude> product(const std::vector<Amplitude>& a, const std::vector<Amplitude>& b) {
    // Recovers the side length from the entry count by counting up, in integers: 16 entries stop
    // at d = 4.
    std::size_t d = 1;
    while (d * d < a.size()) ++d;
    std::vector<Amplitude> out(a.size(), Amplitude{0.0, 0.0});
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t k = 0; k < d; ++k)
            for (std::size_t j = 0; j < d; ++j) out[i * d + j] += times(a[i * d + k], b[k * d + j]);
    return out;
}

// Takes copies because it sorts them; the callers' qubit order carries meaning and must stay as it
// is. {0, 2} and {2, 0} compare equal.
bool same_set(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

class SegmentCompiler final : public FusionSink {
  public:
    SegmentCompiler(std::uint64_t n, std::vector<Op>& ops) : n_(n), ops_(ops) {}
    void group(FusionGroup& group) override {
        auto source = std::make_shared<const FusionGroup>(group);
        // A real matrix is its own conjugate, so its kernel applies on the column side as well.
        if (group.gates.size() == 1 && gate_row(group.gates[0].first->kind).has(kReal)) {
            ops_.push_back({group.gates[0].first, group.gates[0].second, {}, std::move(source)});
            return;
        }
        unitary_ops(group.group_qubits, fused_matrix(group), n_, ops_, source);
    }
    void probe(const std::string&) override {}

  private:
    std::uint64_t n_;
    std::vector<Op>& ops_;
};

// Compiles the unitary part between other steps. The identity list maps qubit q to itself, so the
// groups come back in the column numbering that Op expects.
std::vector<Op> segment_ops(const Circuit& segment, std::uint64_t n) {
    std::vector<Op> ops;
    std::vector<std::uint64_t> identity(segment.n_qubits);
    for (std::uint64_t q = 0; q < identity.size(); ++q) identity[q] = q;
    SegmentCompiler compiler(n, ops);
    walk_fusion_groups(segment, identity, compiler);
    return ops;
}

Op channel_op(const Gate& channel, std::uint64_t n) {
    const std::uint64_t d = std::uint64_t{1} << channel.qubits.size();
    return {nullptr, super_qubits(channel.qubits, n), superoperator(kraus_operators(channel), d), nullptr};
}

// Appends the channel, folded into the last op when that acts on the same qubits: a gate followed by
// its noise (the common shape of a noise model) costs one pass instead of two or three.
void add_channel(std::vector<Op>& ops, const Gate& channel, std::uint64_t n) {
    // Built first, because both ways of folding multiply this matrix from the left: the channel
    // acts after what is already in the list.
    Op op = channel_op(channel, n);
    if (!ops.empty()) {
        Op& last = ops.back();
        // Equal lists, including their order, mean both matrices use the same local index and can
        // be multiplied directly. Half of a split unitary cannot match, since the channel's list
        // always reaches into the row qubits.
        if (!last.native && last.qubits == op.qubits) {
            last.matrix = product(op.matrix, last.matrix);
            // The matrix now holds more than the gates. Keeping the source would let a later
            // channel with another qubit order rebuild from the gates alone and lose this channel.
            last.source = nullptr;
            return;
        }
        // Handles native gates, split unitaries and a different qubit order. For cx on (0, 2)
        // followed by a channel on (2, 0), the gate matrix is rebuilt with local bit 0 on qubit 2,
        // then multiplied in.
        if (last.source && same_set(last.source->group_qubits, channel.qubits)) {
            // The gates again, as one superoperator in the channel's order of qubits.
            const std::shared_ptr<const FusionGroup> source = last.source;
            FusionGroup group = *source;
            group.group_qubits = channel.qubits;
            const std::uint64_t d = std::uint64_t{1} << channel.qubits.size();
            // Must be computed before the pops below; the copied source pointer likewise stays
            // valid when `last` no longer refers to an op.
            const std::vector<Amplitude> gates = superoperator({fused_matrix(group)}, d);
            while (!ops.empty() && ops.back().source == source) ops.pop_back();
            op.matrix = product(op.matrix, gates);
        }
    }
    ops.push_back(std::move(op));
}

// Runs before anything is allocated: each further qubit quadruples the entries, so 15 qubits would
// already need 16 GiB.
void require_size(const Circuit& circuit) {
    if (circuit.n_qubits > kMaxDensityQubits)
        throw std::invalid_argument("method=\"density_matrix\" takes circuits of at most " +
                                    std::to_string(kMaxDensityQubits) + " qubits, this one has " +
                                    std::to_string(circuit.n_qubits));
}

bool merge_by_scan = false;

// The memory the branches may take: the physical memory, or, when the address space is capped, what
// is left of it with the `held` bytes the branches already take.
std::uint64_t memory_budget(std::uint64_t held) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    std::uint64_t budget = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                                                 : std::numeric_limits<std::uint64_t>::max();
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::uint64_t used = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            unsigned long long size = 0;
            if (std::fscanf(statm, "%llu", &size) == 1 && page > 0) used = size * static_cast<std::uint64_t>(page);
            std::fclose(statm);
        }
        const std::uint64_t cap = limit.rlim_cur;
        budget = std::min(budget, (cap > used ? cap - used : 0) + held);
    }
    return budget;
}

// The register value a branch of the joint classical-quantum state stands for, with its unnormalised
// matrix; a branch whose condition failed waits until step `resume_at`.
struct Branch {
    std::vector<std::uint8_t> bits;
    DensityMatrix rho;
    std::size_t resume_at = 0;
};

// Where row and column both read `outcome` on qubit q, times `weight`; every other entry zero.
void keep_block(State& entries, std::uint64_t n, std::uint64_t q, double keep0, double keep1) {
    const std::uint64_t row = std::uint64_t{1} << (q + n);
    const std::uint64_t column = std::uint64_t{1} << q;
    Amplitude* e = entries.amplitudes.data();
    parallel_for(entries.size(), [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            const bool r = i & row, c = i & column;
            // Entries whose row and column disagree on q are coherences between the two outcomes,
            // which a measurement destroys. The two blocks that remain are weighted by how likely
            // each true value is to be recorded as the bit in question.
            e[i] = r != c ? Amplitude{0.0, 0.0} : scaled(e[i], r ? keep1 : keep0);
        }
    });
}

void reset_qubit(State& entries, std::uint64_t n, std::uint64_t q) {
    const std::uint64_t row = std::uint64_t{1} << (q + n);
    const std::uint64_t column = std::uint64_t{1} << q;
    Amplitude* e = entries.amplitudes.data();
    parallel_for(entries.size(), [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            // One index stands for its group of four, the one with both bits clear, and it alone
            // reads and writes the other three. Chunks on different threads therefore never touch
            // the same entry, even when partners lie in another chunk.
            if (i & (row | column)) continue;
            // Traces the qubit out and puts it back as 0: the 1-1 block is added to the 0-0 block
            // and the rest cleared. For one qubit, e[0] becomes e[0] + e[3], which keeps the
            // trace.
            e[i] += e[i | row | column];
            e[i | row] = e[i | column] = e[i | row | column] = Amplitude{0.0, 0.0};
        }
    });
}

void add_into(State& into, const State& from) {
    Amplitude* a = into.amplitudes.data();
    const Amplitude* b = from.amplitudes.data();
    parallel_for(into.size(), [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) a[i] += b[i];
    });
}

// The joint state at the end of the program: one branch for a static program.
class Walk {
  public:
    explicit Walk(const TrajectoryProgram& program) : program_(program), n_(program.n_qubits) {
        // Indexed like the program's steps. A channel folded into an earlier step leaves its own
        // list empty, so run() does nothing when it reaches that step.
        ops_.resize(program.steps.size());
        // A step where a skipped block resumes must keep its own ops: not every branch ran the one before.
        std::vector<bool> resumes(program.steps.size() + 1, false);
        // One slot more than there are steps, because a block at the end of the program may skip
        // to the position after the last one.
        for (const TrajectoryStep& s : program.steps)
            if (s.kind == TrajectoryStep::Kind::branch) resumes[s.skip_to] = true;
        std::size_t into = program.steps.size();  // the step whose ops a channel may join
        for (std::size_t i = 0; i < program.steps.size(); ++i) {
            const TrajectoryStep& s = program.steps[i];
            // The value steps.size() means there is no step to join. At a resume point, folding
            // backwards would put the channel among ops that the skipping branches pass over, and
            // they would miss it.
            if (resumes[i]) into = program.steps.size();
            if (s.kind == TrajectoryStep::Kind::segment) {
                ops_[i] = segment_ops(*s.segment, n_);
                into = i;
            } else if (s.kind == TrajectoryStep::Kind::channel) {
                if (into == program.steps.size()) into = i;
                add_channel(ops_[into], s.channel, n_);
            } else {
                // Measurements, resets and conditions are barriers: a channel after one must not
                // be moved in front of it.
                into = program.steps.size();
            }
        }
    }

    std::vector<Branch> run() const {
        std::vector<Branch> branches;
        branches.push_back({std::vector<std::uint8_t>(program_.n_clbits, 0), DensityMatrix(n_), 0});
        for (std::size_t i = 0; i < program_.steps.size(); ++i) {
            const TrajectoryStep& s = program_.steps[i];
            if (s.kind == TrajectoryStep::Kind::measure) {
                // Handled outside the branch loop because it replaces the whole list. In a static
                // program the step is passed over, and the final matrix is the one without any
                // collapse.
                if (program_.collapse_measurements) branches = measure(std::move(branches), s, i);
                continue;
            }
            for (Branch& b : branches) {
                // Skipped until the step index reaches resume_at, at which point the branch takes
                // part again.
                if (b.resume_at > i) continue;
                check_interrupt();
                switch (s.kind) {
                    case TrajectoryStep::Kind::segment:
                    case TrajectoryStep::Kind::channel:
                        for (const Op& op : ops_[i]) op.apply(b.rho.entries, n_);
                        break;
                    case TrajectoryStep::Kind::branch:
                        if (!condition_holds(b.bits, s.clbits, s.value)) b.resume_at = s.skip_to;
                        break;
                    case TrajectoryStep::Kind::reset: reset_qubit(b.rho.entries, n_, s.qubit); break;
                    case TrajectoryStep::Kind::measure: break;
                }
            }
        }
        return branches;
    }

  private:
    // Each live branch splits by the recorded bit; a readout flip mixes the two outcome blocks, which
    // never overlap, so each new branch is one scaled copy. Branches with the same register merge: a
    // register names at most one live branch of `next`, so finding it by hash forms the same sums in
    // the same order as a scan would.
    std::vector<Branch> measure(std::vector<Branch> branches, const TrajectoryStep& s, std::size_t i) const {
        require_branch_memory(branches, s, i);
        const auto [p1_given_0, p0_given_1] = readout_of(s.channel);
        std::vector<Branch> next;
        next.reserve(2 * branches.size());
        std::unordered_map<std::string, std::size_t> live;  // register -> its branch in `next`
        auto add = [&](Branch&& b) {
            if (b.rho.trace() <= 0.0) return;
            if (merge_by_scan) {
                for (Branch& other : next) {
                    if (other.resume_at <= i && other.bits == b.bits) {
                        add_into(other.rho.entries, b.rho.entries);
                        return;
                    }
                }
                next.push_back(std::move(b));
                return;
            }
            auto [at, inserted] = live.try_emplace(register_key(b.bits), next.size());
            if (!inserted) {
                add_into(next[at->second].rho.entries, b.rho.entries);
                return;
            }
            next.push_back(std::move(b));
        };
        for (Branch& b : branches) {
            if (b.resume_at > i) {
                next.push_back(std::move(b));
                continue;
            }
            check_interrupt();
            Branch one{b.bits, b.rho, b.resume_at};
            b.bits[s.clbit] = 0;
            one.bits[s.clbit] = 1;
            keep_block(b.rho.entries, n_, s.qubit, 1.0 - p1_given_0, p0_given_1);
            keep_block(one.rho.entries, n_, s.qubit, p1_given_0, 1.0 - p0_given_1);
            add(std::move(b));
            add(std::move(one));
        }
        return next;
    }

    static std::string register_key(const std::vector<std::uint8_t>& bits) {
        return {reinterpret_cast<const char*>(bits.data()), bits.size()};
    }

    // Refuses, before the measurement copies a single matrix, a split whose branches cannot all be
    // held. The count is exact but for branches that later turn out to have zero weight.
    void require_branch_memory(const std::vector<Branch>& branches, const TrajectoryStep& s, std::size_t i) const {
        std::unordered_set<std::string> registers;
        std::uint64_t count = 0;
        for (const Branch& b : branches) {
            if (b.resume_at > i) {
                ++count;
                continue;
            }
            std::string key = register_key(b.bits);
            for (char bit : {'\0', '\1'}) {
                key[s.clbit] = bit;
                registers.insert(key);
            }
        }
        count += registers.size();
        const std::uint64_t matrix_bytes = (std::uint64_t{1} << (2 * n_)) * sizeof(Amplitude);
        const std::uint64_t budget = memory_budget(branches.size() * matrix_bytes);
        // One more matrix than the branches: the copy a split makes before it merges.
        if (count + 1 > budget / matrix_bytes)
            throw std::length_error("zel: method=\"density_matrix\" would hold " + std::to_string(count) +
                                    " branches of the classical register at a measurement, " +
                                    std::to_string(matrix_bytes) + " bytes each, more than the " +
                                    std::to_string(budget) + " bytes of memory available; sample "
                                    "trajectories with method=\"statevector\" instead");
    }

    const TrajectoryProgram& program_;
    std::uint64_t n_;
    std::vector<std::vector<Op>> ops_;
};

// First index whose cumulative weight exceeds r; a shortfall goes to the last index.
std::size_t pick(const std::vector<double>& cumulative, double r) {
    // The strict comparison passes over outcomes of zero weight: with {0.5, 0.5, 1.0}, r = 0.5
    // picks index 2 and r = 0.2 picks index 0.
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), r);
    return it == cumulative.end() ? cumulative.size() - 1 : static_cast<std::size_t>(it - cumulative.begin());
}

std::vector<double> running_sum(const std::vector<double>& weights) {
    std::vector<double> out(weights.size());
    double total = 0.0;
    // Rounding can leave a tiny negative weight. Clamping it to zero keeps the sums
    // non-decreasing, which the binary search in pick requires.
    for (std::size_t i = 0; i < weights.size(); ++i) out[i] = total += std::max(weights[i], 0.0);
    return out;
}

class DensityMatrixSimulation final : public Simulation {
  public:
    explicit DensityMatrixSimulation(const Circuit& circuit) : program_(compile_trajectories(circuit)) {
        std::vector<Branch> branches = Walk(program_).run();
        if (program_.collapse_measurements) {
            std::vector<double> weights;
            for (const Branch& b : branches) {
                // A branch's trace is the probability of ending with its register. Weights and
                // registers are pushed together so that one index serves both, and before the
                // matrix of branch 0 is moved away below.
                weights.push_back(b.rho.trace());
                registers_.push_back(b.bits);
            }
            cumulative_ = running_sum(weights);
        }
        rho_ = std::move(branches[0].rho);
        // Summing the unnormalised branches forgets the register and leaves the average state of
        // the qubits, which the expectation values use.
        for (std::size_t b = 1; b < branches.size(); ++b) add_into(rho_.entries, branches[b].rho.entries);
        if (!program_.collapse_measurements) {
            cumulative_ = running_sum(rho_.probabilities());
            for (const TrajectoryStep& s : program_.steps)
                if (s.kind == TrajectoryStep::Kind::measure) measures_.push_back(&s);
        }
    }

    std::string_view name() const override { return "density matrix"; }

    std::vector<std::int32_t> sample(Engine& engine) const override {
        const std::size_t k = pick(cumulative_, uniform01(engine));
        if (program_.collapse_measurements) return {registers_[k].begin(), registers_[k].end()};
        std::vector<std::int32_t> bits(program_.n_clbits, 0);
        for (const TrajectoryStep* s : measures_) {
            const int bit = static_cast<int>((k >> s->qubit) & 1);
            bits[s->clbit] = static_cast<std::int32_t>(bit ^ read_flip(s->channel, bit, engine));
        }
        return bits;
    }

    double expval(const std::string& pauli) const override { return rho_.expval(pauli); }
    double expval(const PauliSum& hamiltonian, std::uint64_t) const override { return rho_.expval(hamiltonian); }

    const DensityMatrix& final_matrix() const { return rho_; }

  private:
    TrajectoryProgram program_;
    DensityMatrix rho_;
    std::vector<double> cumulative_;
    std::vector<std::vector<std::uint8_t>> registers_;  // dynamic: the register of each branch
    std::vector<const TrajectoryStep*> measures_;       // static: the deferred measurements in order
};

}  // namespace

void set_merge_by_scan(bool on) { merge_by_scan = on; }

namespace {

State density_entries(std::uint64_t n) {
    // Said as a density matrix: "a state of 28 qubits" would puzzle whoever asked for 14.
    if (n < 32) {
        try {
            return State(2 * n);
        } catch (const std::bad_alloc&) {
            throw_out_of_memory("a density matrix of " + std::to_string(n) + " qubits", 2 * n + 4);
        }
    }
    return State(2 * n);
}

}  // namespace

DensityMatrix::DensityMatrix(std::uint64_t n) : n_qubits(n), entries(density_entries(n)) {}

DensityMatrix DensityMatrix::pure(const State& state) {
    // The size is a power of two, so its trailing zeros count the qubits: 8 amplitudes give n = 3.
    const std::uint64_t n = static_cast<std::uint64_t>(std::countr_zero(state.size()));
    DensityMatrix rho(n);
    const std::uint64_t d = state.size();
    for (std::uint64_t r = 0; r < d; ++r)
        for (std::uint64_t c = 0; c < d; ++c) rho.entries[(r << n) | c] = times_conj(state[r], state[c]);
    return rho;
}

std::vector<double> DensityMatrix::probabilities() const {
    std::vector<double> out(dimension());
    for (std::uint64_t i = 0; i < out.size(); ++i) out[i] = at(i, i).real();
    return out;
}

double DensityMatrix::trace() const {
    double total = 0.0;
    for (std::uint64_t i = 0; i < dimension(); ++i) total += at(i, i).real();
    return total;
}

namespace {
// A Pauli string has a single non-zero entry in each row, at the column that differs by x_mask, so
// the trace needs 2^n entries and not 4^n. For X on qubit 0 the mask is 1 and a one-qubit matrix
// contributes (0, 1) and (1, 0).
double pauli_trace(const DensityMatrix& rho, const PauliMasks& masks) {
    double total = 0.0;
    for (std::uint64_t k = 0; k < rho.dimension(); ++k)
        total += masks.term(k, rho.at(k, k ^ masks.x_mask), Amplitude{1.0, 0.0});
    return total;
}
}  // namespace

double DensityMatrix::expval(const std::string& pauli) const {
    return pauli_trace(*this, PauliMasks::read(pauli, n_qubits));
}

double DensityMatrix::expval(const Hamiltonian& hamiltonian) const {
    return sum_hamiltonian(hamiltonian, [&](const std::string& pauli) { return expval(pauli); });
}

double DensityMatrix::expval(const PauliSum& hamiltonian) const {
    double total = 0.0;
    for (const PauliTerm& term : hamiltonian.terms)
        total += pauli_trace(*this, term.masks(n_qubits)) * term.coefficient;
    return total;
}

void apply_unitary(DensityMatrix& rho, const std::vector<std::uint64_t>& qubits,
                   const std::vector<std::complex<double>>& matrix) {
    std::vector<Op> ops;
    unitary_ops(qubits, matrix, rho.n_qubits, ops);
    for (const Op& op : ops) op.apply(rho.entries, rho.n_qubits);
}

// Always a separate pass with no folding, unlike channels inside a circuit, which go through
// add_channel.
void apply_channel(DensityMatrix& rho, const Gate& channel) { channel_op(channel, rho.n_qubits).apply(rho.entries, rho.n_qubits); }

DensityMatrix run_density_matrix(const Circuit& circuit) {
    circuit.require_bound("simulate");
    require_size(circuit);
    // Kept in a named variable because Walk refers to it until run() has returned.
    const TrajectoryProgram program = compile_trajectories(circuit);
    std::vector<Branch> branches = Walk(program).run();
    DensityMatrix rho = std::move(branches[0].rho);
    // Adds up the branches as the simulation class does, but skips the sampling tables.
    for (std::size_t b = 1; b < branches.size(); ++b) add_into(rho.entries, branches[b].rho.entries);
    return rho;
}

std::unique_ptr<Simulation> make_density_matrix_simulation(const Circuit& circuit) {
    circuit.require_bound("simulate");
    require_size(circuit);
    return std::make_unique<DensityMatrixSimulation>(circuit);
}

std::string density_matrix_repr(const DensityMatrix& rho, std::uint64_t shown) {
    const std::uint64_t n = rho.n_qubits;
    std::string text = "<zel.DensityMatrix of " + std::to_string(n) + (n == 1 ? " qubit" : " qubits") + ", diagonal";
    std::uint64_t listed = 0;
    for (std::uint64_t i = 0; i < rho.dimension(); ++i) {
        const double p = rho.at(i, i).real();
        if (p == 0.0) continue;
        if (listed == shown) {
            text += ", …";
            break;
        }
        text += (listed++ == 0 ? " " : ", ") + basis_label(i, n) + ": " + format_amplitude(p);
    }
    if (listed == 0) text += " all 0";
    return text + ">";
}

std::string density_matrix_summary(const DensityMatrix& rho, std::uint64_t limit) {
    const std::uint64_t n = rho.n_qubits;
    // Tr(ρ²) = Σ |ρ_rc|² for a Hermitian ρ, summed in index order.
    double purity = 0.0;
    for (const std::complex<double>& entry : rho.entries.amplitudes)
        purity += entry.real() * entry.real() + entry.imag() * entry.imag();
    std::string lines;
    std::uint64_t nonzero = 0;
    for (std::uint64_t i = 0; i < rho.dimension(); ++i) {
        const double p = rho.at(i, i).real();
        if (p == 0.0) continue;
        if (++nonzero <= limit) lines += basis_label(i, n) + ": " + format_amplitude(p) + "\n";
    }
    std::string text = "DensityMatrix of " + std::to_string(n) + (n == 1 ? " qubit" : " qubits") + ", trace " +
                       format_amplitude(rho.trace()) + ", purity " + format_amplitude(purity) + "\n" +
                       "diagonal, " + std::to_string(nonzero) + " nonzero of " + std::to_string(rho.dimension()) +
                       ":\n" + lines;
    if (nonzero > limit)
        text += "… " + std::to_string(nonzero - limit) + " more nonzero " +
                (nonzero - limit == 1 ? "entry" : "entries") + " not shown\n";
    return text;
}

}  // namespace zel
