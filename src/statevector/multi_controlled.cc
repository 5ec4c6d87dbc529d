/*
 * Both kernels build a mask of operand bits, then for_each_root walks the indices where all k
 * operand bits are zero, and OR-ing the mask into such a root gives the amplitude to change.
 * Different roots reach different amplitudes, so threads never write the same one. The qubits must
 * be distinct, since k counts repeats that the mask merges.
 */
#include "statevector/multi_controlled.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "statevector/executor.h"
#include "statevector/vector_lanes.h"

namespace zel {
namespace {

// Calls f(index) for every index with zeros at all of `qubits`, over the roots that the chunk
// [begin, end) of the full range owns, as the fixed-arity kernels split their work.
template <class F>
void for_each_root(const AmplitudeSpan& s, std::span<const std::uint64_t> qubits, const F& f) {
    std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t fixed = 0;
    for (std::uint64_t q : sorted) fixed |= std::uint64_t{1} << q;
    const std::uint64_t k = sorted.size();
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        // Neighbouring chunks round their shared bound alike, so no root is lost or repeated: with
        // k = 2, [0, 6) owns root 0 and [6, 16) owns 1 to 3.
        const std::uint64_t first = begin >> k;
        const std::uint64_t stop = end >> k;
        if (first >= stop) return;
        std::uint64_t i = first;
        // Inserts a zero at each operand, lowest first so later shifts keep earlier zeros in
        // place: qubits {0, 2} turn 3 into 6, then 10.
        for (std::uint64_t p : sorted) i = ((i >> p) << (p + 1)) | (i & ((std::uint64_t{1} << p) - 1));
        for (std::uint64_t count = stop - first; count > 0; --count) {
            f(i);
            // Ones in the operand bits carry the increment across them: with fixed = 5, 2 becomes
            // 7, then 8.
            i = ((i | fixed) + 1) & ~fixed;
        }
    };
    if (s.threaded)
        parallel_for(s.size, body, kAmplitudesPerThread);
    else if (s.size != 0)
        body(0, s.size);
}

}  // namespace

void apply_multi_controlled_x(const AmplitudeSpan& s, std::span<const std::uint64_t> qubits) {
    Amplitude* amp = s.data;
    std::uint64_t controls = 0;
    for (std::size_t j = 0; j + 1 < qubits.size(); ++j) controls |= std::uint64_t{1} << qubits[j];
    const std::uint64_t target = std::uint64_t{1} << qubits.back();
    for_each_root(s, qubits, [&](std::uint64_t root) {
        const std::uint64_t i = root | controls;
        std::swap(amp[i], amp[i | target]);
    });
}

void apply_multi_controlled_phase(const AmplitudeSpan& s, std::span<const std::uint64_t> qubits, Amplitude phase) {
    Amplitude* amp = s.data;
    std::uint64_t all = 0;
    for (std::uint64_t q : qubits) all |= std::uint64_t{1} << q;
    for_each_root(s, qubits, [&](std::uint64_t root) { amp[root | all] = lanes::mul(amp[root | all], phase); });
}

}  // namespace zel
