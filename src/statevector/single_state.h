#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zel {

/// Storage on 64-byte boundaries: a vector of the kernels (64 bytes) then never straddles two cache
/// lines, and copies of a block's pieces run line by line.
template <class T>
struct CacheAlignedAllocator {
    using value_type = T;
    CacheAlignedAllocator() = default;
    template <class U>
    CacheAlignedAllocator(const CacheAlignedAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
    template <class U>
    bool operator==(const CacheAlignedAllocator<U>&) const {
        return true;
    }
};

/// A pure state of n qubits in single precision: 2^n complex<float> amplitudes, bit k of a basis
/// index being qubit k. The fast mode's counterpart of State, at half its memory.
struct SingleState {
    std::vector<std::complex<float>, CacheAlignedAllocator<std::complex<float>>> amplitudes;

    SingleState() = default;
    /// |0…0⟩ on n qubits. Throws std::length_error for n >= 64 and std::bad_alloc when 2^n
    /// amplitudes cannot be held.
    explicit SingleState(std::uint64_t n_qubits);

    std::uint64_t size() const { return amplitudes.size(); }
    const std::complex<float>& operator[](std::uint64_t index) const { return amplitudes[index]; }
    std::complex<float>& operator[](std::uint64_t index) { return amplitudes[index]; }

    /// One line "|bits⟩: amplitude" per basis state, as State::print.
    std::string print() const;
};

/// A probed run in single precision: the final state and one (label, state) capture per probe.
struct SingleProbeRun {
    SingleState final;
    std::vector<std::pair<std::string, SingleState>> probes;
};

}  // namespace zel
