/*
 * Keeps a 2^n-amplitude state split over the ranks and moves amplitudes so that a chosen qubit
 * lands at a chosen physical position. Each move goes through exchange_positions, which picks a
 * swap inside the slice, a trade of half slices or a trade of whole slices, then records it in the
 * layout so that data and labels stay in step. restore_order is a series of such moves, and gather
 * runs it before joining the slices. Ranks must make the same moves in the same order, since a
 * transfer needs its partner to take part.
 */
#include "distributed/distributed_state.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "distributed/agreement.h"
#include "statevector/kernels.h"

namespace zel {
namespace {

// Index of the `root`-th amplitude whose bit `position` equals `value`.
inline std::uint64_t with_bit(std::uint64_t root, std::uint64_t position, std::uint64_t value) {
    // The bits of `root` from `position` upward shift up by one to open a gap for `value`: root 5
    // (101), position 1, value 1 gives 8 + 2 + 1 = 11 (1011).
    const std::uint64_t low = root & ((std::uint64_t{1} << position) - 1);
    return ((root >> position) << (position + 1)) | (value << position) | low;
}

// Calls f(index, length, at) for the runs of consecutive indices with bit `position` = value that
// hold roots [first, first + count); `at` counts from first.
template <class F>
void for_each_run(std::uint64_t first, std::uint64_t count, std::uint64_t position, std::uint64_t value, const F& f) {
    const std::uint64_t span = std::uint64_t{1} << position;
    for (std::uint64_t at = 0; at < count;) {
        const std::uint64_t root = first + at;
        // A run stops where the low bits of `root` wrap, because the index then jumps over a block
        // with the other bit value. Position 2, first 3 and count 6 give runs of 1, 4 and 1.
        const std::uint64_t length = std::min(count - at, span - (root & (span - 1)));
        f(with_bit(root, position, value), length, at);
        at += length;
    }
}

}  // namespace

std::uint64_t local_qubit_count(std::uint64_t n_qubits, int ranks) {
    if (n_qubits >= 64) throw std::length_error("distributed: a state of 64 or more qubits cannot be indexed");
    const auto r = static_cast<std::uint64_t>(ranks);
    if (!std::has_single_bit(r))
        throw std::invalid_argument("distributed: the number of ranks (" + std::to_string(r) +
                                    ") must be a power of two");
    // For a power of two the trailing zeros are the logarithm: 8 ranks give g = 3, so 10 qubits
    // leave 7 local ones.
    const std::uint64_t g = static_cast<std::uint64_t>(std::countr_zero(r));
    if (g > 0 && g + 1 > n_qubits)
        throw std::invalid_argument("distributed: " + std::to_string(r) + " ranks need at least " +
                                    std::to_string(g + 1) + " qubits, so that each rank holds two amplitudes or more");
    return n_qubits - g;
}

DistributedState::DistributedState(std::uint64_t n_qubits, const Communicator& comm)
    : comm_(comm), local_qubits_(local_qubit_count(n_qubits, comm.size())), layout_(n_qubits) {
    slice_.amplitudes.assign(std::uint64_t{1} << local_qubits_, {0.0, 0.0});
    if (comm_.rank() == 0) slice_.amplitudes[0] = {1.0, 0.0};
}

void DistributedState::exchange_positions(std::uint64_t a, std::uint64_t b) {
    if (a == b) return;
    // With a < b only three cases remain: both local, a local and b global, or both global.
    if (a > b) std::swap(a, b);
    if (b < local_qubits_) {
        apply_swap(slice_, a, b);
    } else if (a < local_qubits_) {
        exchange_with_partner(a, b);
    } else {
        exchange_slices(a, b);
    }
    // Done on every rank, even one whose slice did not move, because the layout describes the
    // whole state.
    layout_.exchange(a, b);
}

// Global position P is rank bit p. With this rank's bit p = v, its amplitudes whose bit `local` is
// also v stay; the other half trades places with the partner's half whose bit `local` is 1 - v.
void DistributedState::exchange_with_partner(std::uint64_t local, std::uint64_t global) {
    const std::uint64_t p = global - local_qubits_;
    const int partner = comm_.rank() ^ (1 << p);
    // The bit value of the half that is sent. With 3 local qubits and global position 4, rank 2
    // has bit 1 set, so it sends its bit-0 half to rank 0 and gets rank 0's bit-1 half.
    const std::uint64_t leaving = ((static_cast<std::uint64_t>(comm_.rank()) >> p) & 1) ^ 1;
    const std::uint64_t half = slice_.size() / 2;
    const std::uint64_t chunk = std::min(kExchangeChunk, half);
    std::vector<Amplitude> out(chunk), in(chunk);
    Amplitude* amp = slice_.amplitudes.data();
    for (std::uint64_t first = 0; first < half; first += chunk) {
        const std::uint64_t count = std::min(chunk, half - first);
        for_each_run(first, count, local, leaving, [&](std::uint64_t index, std::uint64_t length, std::uint64_t at) {
            std::memcpy(static_cast<void*>(out.data() + at), amp + index, length * sizeof(Amplitude));
        });
        comm_.exchange(out.data(), in.data(), count, partner);
        // The arrivals fill the slots just sent: both sides list their halves by the same roots,
        // so the k-th amplitude out is replaced by the k-th in.
        for_each_run(first, count, local, leaving, [&](std::uint64_t index, std::uint64_t length, std::uint64_t at) {
            std::memcpy(static_cast<void*>(amp + index), in.data() + at, length * sizeof(Amplitude));
        });
    }
}

void DistributedState::exchange_slices(std::uint64_t global_a, std::uint64_t global_b) {
    const auto rank = static_cast<std::uint64_t>(comm_.rank());
    const std::uint64_t pa = global_a - local_qubits_;
    const std::uint64_t pb = global_b - local_qubits_;
    // Where the two rank bits are equal, swapping them changes no index, so this rank has nothing
    // to trade.
    if (((rank >> pa) & 1) == ((rank >> pb) & 1)) return;
    const int partner = static_cast<int>(rank ^ (std::uint64_t{1} << pa) ^ (std::uint64_t{1} << pb));
    const std::uint64_t chunk = std::min(kExchangeChunk, slice_.size());
    std::vector<Amplitude> in(chunk);
    Amplitude* amp = slice_.amplitudes.data();
    for (std::uint64_t first = 0; first < slice_.size(); first += chunk) {
        const std::uint64_t count = std::min(chunk, slice_.size() - first);
        comm_.exchange(amp + first, in.data(), count, partner);
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(count), amp + first);
    }
}

void DistributedState::restore_order() {
    const std::uint64_t n = n_qubits();
    // Going down from the top, the qubits above q are already home, so physical(q) is at most q
    // and no later step disturbs a settled position.
    for (std::uint64_t q = n; q-- > 0;) exchange_positions(q, layout_.physical(q));
}

State DistributedState::gather() {
    check_same_call(comm_, call_fingerprint(Collective::gather, *this));
    restore_order();
    State all;
    all.amplitudes.resize(slice_.size() * static_cast<std::uint64_t>(comm_.size()));
    // Joining the slices in rank order gives logical order only because restore_order has made the
    // layout the identity.
    comm_.gather_all(slice_.amplitudes.data(), all.amplitudes.data(), slice_.size());
    return all;
}

}  // namespace zel
