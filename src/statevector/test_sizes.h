#pragma once

#include <cstdint>
#include <cstdlib>

namespace zel {

/// False for a state wider than 19 qubits when ZEL_TEST_SMALL is set, as the sanitizer runs do: there a
/// case is there to find a fault, and the wider ones add minutes rather than paths.
inline bool test_size_allowed(std::uint64_t n_qubits) {
    const char* small = std::getenv("ZEL_TEST_SMALL");
    return !(small && *small && *small != '0') || n_qubits <= 19;
}

}  // namespace zel
