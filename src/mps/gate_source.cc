#include "mps/gate_source.h"

#include "statevector/adjoint.h"

namespace zel {

// The state-vector kernels' own matrices, so both engines agree on every kind to the last bit of input.
std::vector<std::complex<double>> mps_gate_matrix(const Gate& gate) { return gate_matrix(gate); }

}  // namespace zel
