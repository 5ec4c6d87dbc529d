#pragma once

#include <cstdint>
#include <string_view>

#include "circuit/circuit.h"

namespace zel {

/// A running 64-bit hash of the words added, to tell cheaply whether two values differ (not a
/// defence against values made to collide).
class Fingerprint {
  public:
    void add(std::uint64_t value);
    void add(double value);  ///< by its bits, so -0.0 and each NaN count as themselves
    void add(std::string_view text);  ///< with its length, so that ("ab", "c") differs from ("a", "bc")
    std::uint64_t value() const { return hash_; }

  private:
    std::uint64_t hash_ = 0x6a09e667f3bcc908;
};

/// A hash of everything a circuit holds that a simulation reads: widths, dynamic=, and every field
/// of every record as it is serialized, with the contents of blocks and conditional blocks (not the
/// circuits' names). Each shared block is hashed once, with an explicit stack, so the cost is linear
/// in the distinct structure.
std::uint64_t structural_fingerprint(const Circuit& circuit);

}  // namespace zel
