#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>

#include "built_value.h"
#include "circuit/parameter.h"
#include "circuit/progress.h"
#include "statevector/pauli_sum.h"

namespace zel::python {

/// Lets long calls stop on Ctrl-C: installs the library's interrupt poll and its exception translation.
void bind_interrupts(pybind11::module_& m);
/// Gives every failed allocation a MemoryError with a message, including the binding library's own.
void bind_memory_errors(pybind11::module_& m);
void bind_state(pybind11::module_& m);
void bind_circuit(pybind11::module_& m);
void bind_run_functions(pybind11::module_& m);
void bind_analysis_functions(pybind11::module_& m);
void bind_probe_run(pybind11::module_& m);
void bind_interchange_functions(pybind11::module_& m);
void bind_sampling_functions(pybind11::module_& m);
void bind_distributed(pybind11::module_& m);
void bind_toolkit_functions(pybind11::module_& m);
/// GateKind (a read-only row of the operation table) and gate_kinds().
void bind_gate_kinds(pybind11::module_& m);
/// zel.NoiseModel's core (_NoiseModel) and pauli_twirl; after bind_circuit.
void bind_noise_model(pybind11::module_& m);
/// The warning classes (defined in static_warnings.cc).
void bind_warnings(pybind11::module_& m);
/// draw(fold) and the notebook displays of Circuit and State, added to the registered classes.
void bind_displays(pybind11::module_& m);
/// Gives every property of the module's classes its own name, for the messages that quote it.
void name_properties(pybind11::module_& m);
/// The single-precision state and probe run of the fast mode, and their expval and measure overloads.
void bind_single_state(pybind11::module_& m);
void bind_single_state_functions(pybind11::module_& m);
/// The density matrix of the density-matrix method; before run, which returns it.
void bind_density_matrix(pybind11::module_& m);
/// The matrix-product state of the mps method; before run, which returns it.
void bind_mps(pybind11::module_& m);
/// Parameter and ParameterExpression; before Circuit, whose builders take them.
void bind_parameters(pybind11::module_& m);
/// Hamiltonian (a reusable sum of Pauli terms); before the functions that take it.
void bind_hamiltonian(pybind11::module_& m);

/// A lone parameter; a type of its own so that Python sees Parameter as a kind of ParameterExpression.
struct Parameter : AngleExpr {
    explicit Parameter(std::string name) : AngleExpr(AngleExpr::parameter(std::move(name))) {}
};
/// Runs `call` with the display the `progress=` argument asks for: None shows a bar when standard
/// error is a terminal and the call lasts past a second, True always, False never, and a callable
/// is called as f(done, total) instead. The display is fed from the interrupt poll while the library
/// works (at most every 0.1 s) and once more at the end. `unit` is what the call counts and `total`
/// how many (0: the library says). An exception raised by the display stops the call, as Ctrl-C does.
pybind11::object with_progress(const pybind11::object& progress, ProgressUnit unit, std::uint64_t total,
                               const char* what, const std::function<pybind11::object()>& call);

/// A new Python Parameter of that name.
pybind11::object parameter_object(const std::string& name);
/// A Hamiltonian object, a list of (coefficient, Pauli) pairs, a dict {Pauli: coefficient} or one
/// Pauli text, as a PauliSum.
PauliSum pauli_sum_from(const pybind11::handle& terms);

}  // namespace zel::python
