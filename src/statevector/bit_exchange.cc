#include "statevector/bit_exchange.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "statevector/executor.h"

namespace zel {
namespace {

// More pairs than this are exchanged in several passes: the table of moved offsets grows as 4^m.
constexpr std::size_t kPairsPerPass = 8;

// The indices that differ only in the 2m exchanged bits form a tile that the permutation maps
// onto itself. Below the lowest exchanged bit the indices of a tile are contiguous runs, which
// move as wholes. Each (tile, moved run pair) is one work item; consecutive items are neighbouring
// runs of one tile, so a thread walks memory in order and a tile stays in its cache.
struct Exchange {
    std::vector<std::uint64_t> positions;  // all 2m exchanged bits, ascending
    std::uint64_t run_bits;                // the lowest exchanged bit
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;  // run offsets swapped within a tile

    explicit Exchange(std::span<const BitPair> pairs) {
        for (const BitPair& p : pairs) {
            positions.push_back(p.a);
            positions.push_back(p.b);
        }
        std::sort(positions.begin(), positions.end());
        run_bits = positions[0];
        const std::uint64_t combos = std::uint64_t{1} << positions.size();
        // Combination c sets bit 2j for pair j's first position and bit 2j+1 for its second.
        auto offset = [&](std::uint64_t c) {
            std::uint64_t off = 0;
            for (std::size_t j = 0; j < pairs.size(); ++j) {
                if ((c >> (2 * j)) & 1) off |= std::uint64_t{1} << pairs[j].a;
                if ((c >> (2 * j + 1)) & 1) off |= std::uint64_t{1} << pairs[j].b;
            }
            return off;
        };
        auto exchanged = [&](std::uint64_t c) {
            std::uint64_t e = 0;
            for (std::size_t j = 0; j < pairs.size(); ++j) {
                e |= ((c >> (2 * j)) & 1) << (2 * j + 1);
                e |= ((c >> (2 * j + 1)) & 1) << (2 * j);
            }
            return e;
        };
        for (std::uint64_t c = 0; c < combos; ++c)
            if (exchanged(c) > c) moves.emplace_back(offset(c), offset(exchanged(c)));
        std::sort(moves.begin(), moves.end());
    }

    std::uint64_t tile_base(std::uint64_t tile) const {
        std::uint64_t r = tile << run_bits;
        for (std::uint64_t p : positions) r = ((r >> p) << (p + 1)) | (r & ((std::uint64_t{1} << p) - 1));
        return r;
    }
};

void exchange_pass(const AmplitudeSpan& s, std::span<const BitPair> pairs) {
    const Exchange exchange(pairs);
    const std::uint64_t run = std::uint64_t{1} << exchange.run_bits;
    const std::uint64_t per_tile = exchange.moves.size();
    const std::uint64_t tiles = s.size >> (exchange.positions.size() + exchange.run_bits);
    Amplitude* amp = s.data;
    // Item w covers [w * run, (w + 1) * run) of a virtual range, so parallel_for's chunks split the
    // items evenly and every item is done by the chunk that holds its first index.
    auto body = [&](std::uint64_t begin, std::uint64_t end) {
        const std::uint64_t first = (begin + run - 1) >> exchange.run_bits;
        const std::uint64_t stop = (end + run - 1) >> exchange.run_bits;
        if (first >= stop) return;
        std::uint64_t tile = first / per_tile;
        std::uint64_t move = first % per_tile;
        std::uint64_t base = exchange.tile_base(tile);
        for (std::uint64_t w = first; w < stop; ++w) {
            const auto [from, to] = exchange.moves[move];
            std::swap_ranges(amp + base + from, amp + base + from + run, amp + base + to);
            if (++move == per_tile) {
                move = 0;
                base = exchange.tile_base(++tile);
            }
        }
    };
    const std::uint64_t range = tiles * per_tile * run;
    if (s.threaded)
        parallel_for(range, body);
    else if (range != 0)
        body(0, range);
}

}  // namespace

void exchange_bits(const AmplitudeSpan& amplitudes, std::span<const BitPair> pairs) {
    std::vector<BitPair> moving;
    for (const BitPair& p : pairs)
        if (p.a != p.b) moving.push_back(p);
    for (std::size_t start = 0; start < moving.size(); start += kPairsPerPass) {
        const std::size_t count = std::min(kPairsPerPass, moving.size() - start);
        exchange_pass(amplitudes, std::span<const BitPair>(moving).subspan(start, count));
    }
}

}  // namespace zel
