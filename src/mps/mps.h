#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circuit/state.h"
#include "mps/linear_algebra.h"

namespace zel {

/// How a matrix-product state is cut after each multi-qubit gate.
struct TruncationOptions {
    /// The largest bond dimension kept at any cut; 0 for none.
    std::uint64_t max_bond_dimension = 0;
    /// The largest weight (sum of squared singular values over their total) dropped at one cut. At 0,
    /// only values below 1e-14 of the norm go, so results stay numerically exact.
    double truncation_threshold = 0.0;
};

/// One site's tensor: indices (left bond, physical bit, right bond), row-major, so the data read as a
/// (2·left x right) or as a (left x 2·right) matrix needs no reordering.
struct SiteTensor {
    std::uint64_t left = 1;
    std::uint64_t right = 1;
    std::vector<std::complex<double>> data;
};

/// A pure state of n qubits as a chain of site tensors, qubit q on site q, in mixed canonical form:
/// the sites left of `center()` are left-orthonormal and those right of it right-orthonormal, so the
/// center tensor holds the norm. Every two-qubit or wider gate is applied by contracting its sites and
/// splitting them again by SVD, truncated as the options say; gates on qubits that are not neighbours
/// are brought together by swaps, which are undone after the gate.
class MPS {
  public:
    /// |0…0⟩ on n qubits (n >= 1).
    explicit MPS(std::uint64_t n_qubits = 1, TruncationOptions options = {});

    std::uint64_t n_qubits() const { return sites_.size(); }
    const TruncationOptions& options() const { return options_; }
    std::uint64_t center() const { return center_; }
    const std::vector<SiteTensor>& sites() const { return sites_; }

    /// Applies a 2^k x 2^k row-major matrix, local bit j being qubits[j] (distinct qubits).
    void apply(std::span<const std::uint64_t> qubits, std::span<const std::complex<double>> matrix);
    /// The weights of qubit q reading 0 and 1; moves the center to q.
    std::pair<double, double> outcome_weights(std::uint64_t qubit);
    /// Keeps the part where qubit q reads `outcome` (weight as outcome_weights gave it), renormalised.
    void collapse(std::uint64_t qubit, int outcome, double weight);
    /// Moves the orthogonality center to `site` by QR steps; the state does not change.
    void move_center(std::uint64_t site);

    /// The n - 1 bond dimensions, bond j lying between qubits j and j + 1.
    std::vector<std::uint64_t> bond_dimensions() const;
    /// The weight dropped by all truncations so far, summed.
    double discarded_weight() const { return discarded_weight_; }
    /// Π (1 - discarded weight) over every truncation so far: an estimate of |⟨exact|this⟩|².
    double fidelity_estimate() const { return fidelity_estimate_; }
    /// Number of cuts at which weight was dropped.
    std::uint64_t truncations() const { return truncations_; }

    /// ⟨bits|ψ⟩ for bits[q] the value of qubit q. Throws std::invalid_argument for a wrong length.
    std::complex<double> amplitude(std::span<const std::uint8_t> bits) const;
    /// The 2^n amplitudes, bit q of an index being qubit q. Throws std::invalid_argument above
    /// kMaxDenseQubits qubits.
    State to_statevector() const;
    /// ⟨ψ|P|ψ⟩ for a product of Pauli factors (qubit, 'X'|'Y'|'Z'), each qubit at most once.
    double expval(std::span<const std::pair<std::uint64_t, char>> factors) const;
    /// Σ coefficients[k] · ⟨terms[k]⟩, summed in term order. A copy of the state carries its center to
    /// each term's lowest qubit in ascending order, so that each term costs only its own span of sites.
    double expval(const std::vector<std::vector<std::pair<std::uint64_t, char>>>& terms,
                  std::span<const double> coefficients) const;

    /// The tensors, options and truncation record as bytes, and back. from_bytes throws
    /// std::invalid_argument for bytes it did not write.
    std::string to_bytes() const;
    static MPS from_bytes(std::string_view bytes);

  private:
    void apply_single(std::uint64_t site, std::span<const std::complex<double>> matrix);
    // A gate on the consecutive sites first..first+k-1, local bit j being site first + j.
    void apply_contiguous(std::uint64_t first, std::uint64_t k, std::span<const std::complex<double>> matrix);
    // How many of the descending singular values a cut keeps; records what it drops.
    std::uint64_t kept(std::vector<double>& s);

    std::vector<SiteTensor> sites_;
    TruncationOptions options_;
    std::uint64_t center_ = 0;
    double discarded_weight_ = 0.0;
    double fidelity_estimate_ = 1.0;
    std::uint64_t truncations_ = 0;
};

/// The widest MPS that to_statevector and probabilities expand.
inline constexpr std::uint64_t kMaxDenseQubits = 30;

}  // namespace zel
