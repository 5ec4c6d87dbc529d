#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zel {

/// The last node on each qubit, for the qubits in use only: memory follows the nodes of a
/// circuit, not its declared qubit count.
class QubitFrontier {
  public:
    /// One more than the index of the last node on `qubit`, or 0 when no node uses it.
    std::uint64_t get(std::uint64_t qubit) const {
        if (qubit < dense_.size()) return dense_[qubit];
        if (qubit < kDenseLimit || sparse_.empty()) return 0;
        auto it = sparse_.find(qubit);
        return it == sparse_.end() ? 0 : it->second;
    }
    /// Records `value` (index + 1) for `qubit`; on failure nothing has changed.
    void set(std::uint64_t qubit, std::uint64_t value);
    /// Forgets `qubit`, as if no node used it. Never fails.
    void erase(std::uint64_t qubit) noexcept;
    void clear() noexcept;

  private:
    // Qubits below this index live in a flat list grown on first use; the rest in a hash map.
    static constexpr std::uint64_t kDenseLimit = std::uint64_t{1} << 16;
    std::vector<std::uint64_t> dense_;
    std::unordered_map<std::uint64_t, std::uint64_t> sparse_;
};

}  // namespace zel
