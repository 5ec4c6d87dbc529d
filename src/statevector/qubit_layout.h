#pragma once

#include <cstdint>
#include <vector>

namespace zel {

/// Where each logical qubit currently lives among the physical bit positions of a state's index.
/// Engines that move qubits (into cache-sized blocks, or between the slices of a distributed state)
/// keep one, and put the amplitudes back in logical order before a state leaves them.
class QubitLayout {
  public:
    explicit QubitLayout(std::uint64_t n_qubits);

    std::uint64_t size() const { return to_physical_.size(); }
    std::uint64_t physical(std::uint64_t logical) const { return to_physical_[logical]; }
    std::uint64_t logical(std::uint64_t physical) const { return to_logical_[physical]; }
    bool is_identity() const;

    /// Records that the amplitudes of physical bit positions a and b have been exchanged.
    void exchange(std::uint64_t a, std::uint64_t b);

  private:
    std::vector<std::uint64_t> to_physical_;
    std::vector<std::uint64_t> to_logical_;
};

}  // namespace zel
