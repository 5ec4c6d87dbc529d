/*
 * Holds the help and warning texts of the Python module as named string constants; there is no
 * logic here, no mutable state and no order of calls to keep. Each constant points to a string
 * literal, which lives as long as the program, so the pointer can be passed on without copying,
 * and inline lets several sources include the header and share one definition. Long texts are
 * adjacent literals that the compiler joins with nothing in between, so a line that ends inside a
 * sentence needs its trailing space or two words run together. The texts state limits, defaults,
 * index orders and exceptions, so a change to such behaviour has to be made here too.
 */
#pragma once

// The module's own texts, kept verbatim in one place.
namespace zel::doc {

inline constexpr const char* kModule = "Zel: a quantum computing library";

inline constexpr const char* kState = "A quantum state vector of 2^n complex amplitudes.";
inline constexpr const char* kStatePrint = "Render the amplitudes in Dirac notation.";
// The formula is part of the promise: squaring abs(a) would go through a square root and could
// differ in the last bits from re*re + im*im. For amplitudes (0.6, 0.8i) the array is (0.36,
// 0.64).
inline constexpr const char* kStateProbabilities =
    "The probability |a|^2 of each basis state as a new float64 array, computed as re*re + im*im like the "
    "sampler's.";

inline constexpr const char* kCircuit = "A quantum circuit (a DAG of gates).";
inline constexpr const char* kH = "Apply a Hadamard gate.";
inline constexpr const char* kX = "Apply a Pauli-X gate.";
inline constexpr const char* kY = "Apply a Pauli-Y gate.";
inline constexpr const char* kZ = "Apply a Pauli-Z gate.";
inline constexpr const char* kS = "Apply an S (phase) gate.";
inline constexpr const char* kSdg = "Apply an S-dagger gate.";
inline constexpr const char* kT = "Apply a T gate.";
inline constexpr const char* kTdg = "Apply a T-dagger gate.";
inline constexpr const char* kCh = "Apply a controlled-Hadamard gate.";
inline constexpr const char* kCx = "Apply a controlled-NOT gate.";
inline constexpr const char* kCy = "Apply a controlled-Y gate.";
inline constexpr const char* kRx = "Rotate about the x-axis.";
inline constexpr const char* kRy = "Rotate about the y-axis.";
inline constexpr const char* kRz = "Rotate about the z-axis.";
inline constexpr const char* kU = "Apply the general single-qubit gate U(theta, phi, lambda).";
inline constexpr const char* kCz = "Apply a controlled-Z gate.";
inline constexpr const char* kCrx = "Apply a controlled-Rx rotation by angle theta.";
inline constexpr const char* kCry = "Apply a controlled-Ry rotation by angle theta.";
inline constexpr const char* kCrz = "Apply a controlled-Rz rotation by angle theta.";
inline constexpr const char* kCu = "Apply a controlled general unitary U(theta, phi, lambda).";
inline constexpr const char* kSwap = "Exchange the states of two qubits.";
inline constexpr const char* kCcx = "Apply a Toffoli (CCX) gate: flip the target when both controls are 1.";
inline constexpr const char* kCswap = "Apply a Fredkin (CSwap) gate: swap a and b when the control is 1.";
inline constexpr const char* kCp = "Apply a controlled-phase gate by angle lam.";
inline constexpr const char* kBarrierAll = "Add a barrier across all qubits.";
inline constexpr const char* kBarrierSome = "Add a barrier across a subset of qubits.";
// flip=p is the symmetric case, the same as readout=(p, p). With readout=(0.02, 0.05) a qubit in
// |0> is recorded as 1 in 2% of shots and one in |1> as 0 in 5%. Both arguments set the error of
// the same recorded bit, hence one or the other.
inline constexpr const char* kMeasure =
    "Measure a qubit into a classical bit; with flip=p the recorded bit is wrong with probability p; with "
    "readout=(p1_given_0, p0_given_1) it reads 1 for a qubit in |0> with probability p1_given_0 and 0 for |1> with "
    "p0_given_1 (give flip or readout, not both).";
inline constexpr const char* kMeasureAll = "Measure every qubit i into classical bit i.";
inline constexpr const char* kProbe = "Mark a point to capture the state (see run_with_probes).";
inline constexpr const char* kAppend = "Append a sub-circuit as a single composite block.";
// Offsets count back from the place where the detector stands, so the position of the call
// matters. After five measurements, records 0 to 4, the offsets -1 and -3 name records 4 and 2,
// and the detector is their XOR. Because that parity is fixed without noise, a change in it
// signals an error.
inline constexpr const char* kDetector =
    "Add a detector: the parity of the measurement records records (negative offsets, -1 being the latest "
    "measurement so far, as Stim's rec[-1]), fixed when the circuit runs without noise; coords are its "
    "coordinates. Changes no state; engines other than the detector tools ignore it.";
// Calls with the same index accumulate by XOR: index 0 given first [-1] and later [-2] is the
// parity of both records, each offset being counted from its own call.
inline constexpr const char* kObservableInclude =
    "Add the measurement records records (negative offsets, as for detector) to the parity of logical observable "
    "index. Changes no state.";
// Example: with n_clbits = 2 before the call and a block of 3 classical bits, round 0 writes bits
// 2 to 4 and round 1 bits 5 to 7; bit k = 2 of round r = 1 lands on 2 + 1 * 3 + 2 = 7. Since
// earlier rounds count as records, an offset inside the block can reach into the round before,
// which is how a detector compares successive rounds.
inline constexpr const char* kRepeat =
    "Append block run count times on qubits 0 .. block.n_qubits - 1; round r writes the block's classical bit k "
    "to bit n_clbits + r * block.n_clbits + k (n_clbits before the call), and relative measurement records count "
    "every earlier round. Stored compactly: O(log count) records, as one composite labelled 'repeat'.";
inline constexpr const char* kOperationRecords =
    "detector and observable_include: the measurement records read, as negative offsets (-1 the latest so far); "
    "empty for other operations.";
// The body gives the repeated block directly, where sub would have to be followed down through its
// nested halves to reach it.
inline constexpr const char* kOperationBody =
    "For an operation made by repeat: the repeated block (sub nests it by halves); None otherwise.";
inline constexpr const char* kDetectorErrorModel =
    "Every independent error mechanism of a noisy Clifford circuit, with its probability and the detectors (Dk) "
    "and observables (Lk) it flips; str() is the text of the detector-error-model format.";
// A target that occurs in two pieces cancels, so the pieces may name detectors that targets does
// not: (D0, D5) and (D5, D1) together give the targets D0 and D1.
inline constexpr const char* kDemErrors =
    "The error mechanisms in circuit order, as (probability, targets, pieces) tuples: targets names the flipped "
    "detectors and observables ('D0', 'L0'); with decompose_errors, pieces holds the graphlike parts whose XOR "
    "is targets, else it is empty.";
// After decomposition the columns stand for merged pieces, not for errors, so a column number is
// no index into the list of errors. Use it with the priors and the observables matrix, which share
// the same columns.
inline constexpr const char* kDemCheckMatrix =
    "The (check_matrix, observables_matrix, priors) triple that pymatching.Matching.from_check_matrix takes: one "
    "column per error (per piece when decomposed, equal pieces merged), as scipy.sparse.csc_matrix when scipy is "
    "installed, else dense uint8 arrays.";
// The merge formula is the chance that exactly one of two mechanisms fires, since both together
// cancel: p1 = 0.1 and p2 = 0.2 give 0.1 * 0.8 + 0.2 * 0.9 = 0.26, not 0.3. Determinism is
// required because a detector that is random without noise has no fixed value for an error to
// flip.
inline constexpr const char* kDetectorErrorModelFunction =
    "The detector error model of a circuit of Clifford gates, measurements, resets and Pauli noise: each "
    "channel's components are propagated back as Pauli frames to the detectors and observables they flip, and "
    "mechanisms with equal symptoms merge (p = p1(1-p2) + p2(1-p1)). decompose_errors=True splits each "
    "mechanism into pieces of at most two detectors, as matching decoders need. Raises ValueError for a detector "
    "that is not deterministic without noise, and for a Pauli channel that no product of independent Pauli errors "
    "gives, unless approximate_disjoint_errors=True takes its outcomes as independent errors.";
// A Pauli frame tracks the difference from a noiseless run, so its bits are flips already. Packed
// example: 10 detectors take 2 bytes a row, and detector 9 is bit 1 of byte 1.
inline constexpr const char* kSampleDetectors =
    "Detection events and observable flips of shots shots, sampled on Pauli frames in the core: each event is the "
    "XOR of the frame bits of its measurement records, so no reference sample is needed. Returns (detectors, "
    "observables) uint8 arrays of shape (shots, n), or one array with the observables after the detectors when "
    "separate_observables=False; bit_packed=True packs each row 8 bits a byte, bit 0 of byte 0 first.";
// A block inside a block is still a block after one call, so a nested circuit has to be decomposed
// once per level to become flat.
inline constexpr const char* kDecompose = "Return a copy with composite blocks expanded one level.";
inline constexpr const char* kCircuitPrint = "Render the circuit as ASCII art.";

inline constexpr const char* kDynamic =
    "True when measurements collapse the state where they stand: the circuit holds a reset or an if_test (at any "
    "depth) or was made with dynamic=True.";
// The flip depends on the outcome just drawn, which no fixed unitary can do; that is why the
// circuit has to become dynamic. As the measurement leaves no record, it does not shift the
// negative offsets that detectors use.
inline constexpr const char* kReset =
    "Reset a qubit to |0>: it is measured without a record and flipped back when it reads 1. Makes the circuit "
    "dynamic.";
// Example: clbits [3, 5] with value 2, binary 10, runs sub when bit 3 is 0 and bit 5 is 1. Listing
// the bits as [5, 3] would reverse the condition.
inline constexpr const char* kIfTest =
    "Run sub on the given qubits only when the classical bits hold value (bit 0 of value is the first listed "
    "clbit). Measurements inside sub write the circuit's own classical bits. Makes the circuit dynamic.";
// With clbits = [4, 1] the block's bit 0 is the circuit's bit 4 and its bit 1 is the circuit's bit
// 1.
inline constexpr const char* kAppendMapped =
    "Append a sub-circuit as a single composite block whose classical bit k is the circuit's bit clbits[k].";
// The difference shows in H, measure, H on one qubit. Deferred to the end, the measurement sees
// the two H gates cancel and reads 0 each time; collapsing where it stands, it reads 0 or 1 with
// equal probability.
inline constexpr const char* kDeferredMeasurementWarning =
    "A static circuit uses a qubit after measuring it: its measurements are still deferred to the end. Build it "
    "with Circuit(n, dynamic=True) to collapse the state at each measurement.";
inline constexpr const char* kOperation =
    "A read-only copy of one top-level operation of a Circuit: its kind's name, qubits, params, clbit (for a "
    "measurement), label, and sub (the sub-circuit of a composite block).";

// The method changes the type of the result: a state vector, a DensityMatrix or an MPS. The
// 14-qubit limit follows from the size of the matrix: 2^14 x 2^14 is 2^28 entries, or 4 GiB at 16
// bytes for each double-precision complex number.
inline constexpr const char* kRun =
    "Simulate the circuit and return the resulting state vector, starting from `initial_state` (a State or a "
    "numpy vector of 2^n amplitudes, normalised within 1e-10) when given. A dynamic or noisy circuit runs one "
    "trajectory (from initial_state when given): each measurement and reset draws its outcome as sample does, from a fresh "
    "engine for seed or else from the thread's own. method='density_matrix' returns the exact DensityMatrix "
    "instead (any circuit of at most 14 qubits: noisy, dynamic or neither), from `initial_state` when given: a "
    "DensityMatrix, a State or vector (pure), or a Hermitian 2^n x 2^n array of trace 1 within 1e-10; method='mps' returns an MPS of a "
    "noiseless circuit (one trajectory of a dynamic one), cut at `max_bond_dimension` and `truncation_threshold` (the weight dropped at "
    "one cut) when given. `progress` (as for sample_many) counts the points of a 2-D array of params.";
// The two ways to set the count treat an excess differently: a call with 2000 raises, while 2000
// in the environment variable is lowered to 1024.
inline constexpr const char* kSetNumThreads =
    "Threads the state-vector backend uses to apply each gate (0 = hardware concurrency). Defaults to 1; only "
    "large states are parallelized. At most 1024: a larger count raises ValueError, and a larger "
    "ZEL_NUM_THREADS means 1024.";
inline constexpr const char* kNumThreads = "The current state-vector thread count.";
inline constexpr const char* kRunWithProbes =
    "Simulate, capturing the state at each probe() (in circuit order). A dynamic circuit runs one trajectory, "
    "drawn as run draws it.";

inline constexpr const char* kProbeRun = "Result of a probed run: final state + captures.";

// For basis state 1 of two qubits, where qubit 0 is 1 and qubit 1 is 0, "IZ" gives -1 and "ZI"
// gives +1. Reading the string left to right would swap the two.
inline constexpr const char* kExpvalStatePauli =
    "Expectation value <psi|P|psi> of a Pauli-string observable (e.g. \"ZZ\"), read right-to-left so the "
    "rightmost character acts on qubit 0. Returns a real number in [-1, 1].";
// The coefficient comes first in each pair. On |00> the example gives 0.5 * 1 + 0.3 * 0 = 0.5.
// Unlike a single Pauli string the value is not confined to [-1, 1]; its bound is the sum of the
// absolute coefficients, here 0.8.
inline constexpr const char* kExpvalStateHamiltonian =
    "Expectation value <psi|H|psi> of a Hamiltonian: a list of (coefficient, Pauli) terms, e.g. [(0.5, \"ZZ\"), "
    "(0.3, \"XI\")].";
// Passing shots changes the result from one number to a pair, so callers must unpack it. The
// standard error shrinks as 1/sqrt(N): four times the trajectories halve it.
inline constexpr const char* kExpvalCircuitPauli =
    "Expectation value of a Pauli string over a circuit's final state. `method` is 'auto' (default), "
    "'statevector', or 'stabilizer'; Clifford circuits use the stabilizer engine without forming a 2^n state "
    "vector. A noisy circuit is exact through the density matrix (method 'density_matrix', which 'auto' takes "
    "for noisy circuits of at most 14 qubits); with shots=N (and seed) the value is instead averaged over N "
    "trajectories (on matrix-product states with method 'mps') and returned as (mean, standard error). `progress` (as for sample_many) counts the points of a 2-D array of params, or the trajectories of shots=N.";
inline constexpr const char* kExpvalCircuitHamiltonian =
    "Expectation value of a Hamiltonian over a circuit's final state (see the Pauli-string overload for "
    "`method`).";
inline constexpr const char* kIsClifford =
    "True if the circuit uses only Clifford gates, so the stabilizer backend can simulate it.";
inline constexpr const char* kChosenMethod =
    "The backend 'auto' picks for this circuit: 'stabilizer' for Clifford circuits, 'statevector' otherwise. "
    "With exact=True, the one expval picks: 'density_matrix' for noisy circuits of at most 14 qubits.";
inline constexpr const char* kMeasureState =
    "Sample a basis-state index from the state vector (Born rule). Pass `seed` for a reproducible result.";
inline constexpr const char* kSample =
    "Run the circuit and sample one shot of its measurements, returning the classical register. `method` is "
    "'auto' (default), 'statevector', 'stabilizer', or 'mps' (a matrix-product state, cut at "
    "`max_bond_dimension` and `truncation_threshold`). Pass `seed` for a reproducible result.";
// Seeded output is part of the contract, which is why the frame sampler has to be asked for by
// name on a static circuit: if auto switched to it, the same seed would give other bits.
inline constexpr const char* kSampleMany =
    "Run the circuit once and sample `shots` shots of its measurements, returning a numpy uint8 array of shape "
    "(shots, n_clbits) whose row i is the classical register of shot i. `method` is 'auto' (default), "
    "'statevector', or 'stabilizer'. Pass `seed` for a reproducible result; row 0 then equals the register that "
    "sample returns for the same seed. `progress` shows how many shots are done: None (default) a bar on "
    "standard error when it is a terminal and the call lasts past a second (tqdm where installed), True always, "
    "False never; a callable f(done, total) is called instead, at most every 0.1 s and at the end, and an "
    "exception it raises stops the call. method='frames' samples a Clifford circuit with Pauli noise on Pauli "
    "frames even when it is static (auto keeps the affine sampler there, so that seeded bits stay as they were). "
    "bit_packed=True packs each row 8 bits a byte, bit 0 of byte 0 first (width ceil(n_clbits / 8)).";
// Keys run opposite to the rows of sample_many: the row [1, 0, 0], with classical bit 0 set,
// becomes the key "001".
inline constexpr const char* kCounts =
    "Run the circuit once and sample `shots` shots of its measurements, returning a dict from bit-string "
    "(classical bit 0 rightmost) to the number of shots that gave it. `seed` and `method` are as for "
    "sample_many, and so is `progress`, which counts shots.";

inline constexpr const char* kFromQasm =
    "Parse an OpenQASM 2.0 program into a Circuit. `source` is str or UTF-8 bytes; errors are RuntimeError "
    "\"qasm: line:column: ...\". A program that acts on a qubit after measuring it reads as a dynamic circuit, "
    "whose measurements collapse where they stand.";
inline constexpr const char* kToQasm =
    "Serialize a Circuit to OpenQASM 2.0. Angles are written as fractions of pi or with 15 significant digits; "
    "with exact=True every angle is written so that it reads back to the same double (-0.0 included). A noisy "
    "circuit raises ValueError; noise=\"drop\" writes it without its noise.";

// Stim's circuit text.
inline constexpr const char* kStimProgram =
    "A circuit in Stim's sense: `circuit` (Stim's measurement k writes classical bit k), `detectors` and "
    "`observables` (tuples of the measurement-record indices whose parity each one is, ascending; a record "
    "named twice cancels), `detector_coords` (SHIFT_COORDS applied) and `qubit_coords`. `noiseless` is "
    "`circuit` without its channels and readout flips. Made by from_stim_text, or from a Zel circuit "
    "for to_stim_text.";
inline constexpr const char* kStimProgramNoiseless = "The circuit without its channels and readout flips.";
// The limit applies to targets after unrolling, so a short text can exceed it: a body of 100
// targets repeated 1000 times counts as 100000. A block kept compact is stored once and so has
// room for one set of detector coordinates, which is why those of later rounds are not kept.
inline constexpr const char* kFromStimText =
    "Read Stim's circuit text (str or UTF-8 bytes) into a StimProgram, without the stim package. REPEAT "
    "blocks are unrolled while the text unrolls to at most `unroll_limit` targets; past it each is kept as one "
    "Circuit.repeat of its first round (a repeated detector then keeps its first round's coordinates). "
    "Detectors and observables are the circuit's own records. Errors are ValueError \"stim: line:column: "
    "...\"; an instruction Zel cannot represent is named with the reason.";
// Stim numbers records by their order in the text and names no classical bit, so gaps must be
// filled. If only bit 2 is measured, two padding records stand in for bits 0 and 1, and the
// measurement keeps number 2.
inline constexpr const char* kToStimText =
    "Write a StimProgram (or a Circuit) as Stim's circuit text: classical bit k is measurement k (bits no "
    "measurement writes become MPAD 0), detector and observable operations stand where they are, a repeat "
    "block is one REPEAT, and a program's record sets (for a circuit without such operations) are written "
    "after their last records. A record Stim cannot express (a non-Clifford gate, a non-Pauli channel, a "
    "measurement out of record order) raises ValueError.";

// The circuit toolkit.
inline constexpr const char* kSx = "Apply a square root of X: (1/2)[[1+i, 1-i], [1-i, 1+i]].";
inline constexpr const char* kSxdg = "Apply the inverse of sx.";
// It equals rz(lam) up to a global phase, which has no effect on a lone gate but becomes a real
// relative phase once the gate is controlled.
inline constexpr const char* kP = "Apply a phase gate diag(1, e^(i lam)).";
inline constexpr const char* kRxx = "Apply exp(-i theta/2 X_a X_b).";
inline constexpr const char* kRyy = "Apply exp(-i theta/2 Y_a Y_b).";
inline constexpr const char* kRzz = "Apply exp(-i theta/2 Z_a Z_b).";
// Unlike rxx, ryy and rzz, this gate is not symmetric: exchanging a and b gives a different
// operation.
inline constexpr const char* kRzx = "Apply exp(-i theta/2 Z_a X_b).";
inline constexpr const char* kIswap = "Swap two qubits, multiplying |01> and |10> by i.";
inline constexpr const char* kEcr = "Apply the echoed cross-resonance gate (Z on a, X on b).";
inline constexpr const char* kCsx = "Apply a controlled square root of X.";
inline constexpr const char* kCcz = "Apply a doubly controlled Z: flip the sign of |111>.";
inline constexpr const char* kMcx = "Flip the target when every control is 1 (any number of controls, at least one).";
// With qubits = [3, 1], matrix index 2, binary 10, means qubit 3 is 0 and qubit 1 is 1. At four
// qubits the matrix is 16 x 16.
inline constexpr const char* kUnitaryGate =
    "Apply a 2^k x 2^k unitary matrix to k = 1..4 qubits; qubits[j] is bit j of the matrix index (qubits[0] least "
    "significant). The matrix must be unitary within 1e-10.";
// Both steps are needed, since the adjoint of a product reverses its factors: H then S inverts to
// S-dagger then H.
inline constexpr const char* kInverse =
    "Return the adjoint circuit: gates reversed and inverted, composite blocks inverted recursively.";
// With qubits = [2, 0], a CX from qubit 0 to qubit 1 in other becomes a CX from qubit 2 to qubit 0
// in the result.
inline constexpr const char* kCompose =
    "Return this circuit followed by `other`, whose qubit k acts on qubits[k] (on qubit k when qubits is None). "
    "The result is dynamic when either circuit is.";
inline constexpr const char* kCopy = "Return an independent copy of the circuit.";
// H on qubit 0 and H on qubit 1 share a layer, and a CX on both adds a second, so the depth is 2.
// A composite block counts as one operation, whatever it holds.
inline constexpr const char* kDepth =
    "The number of layers of the top-level operations; barriers and probes take none.";
inline constexpr const char* kCountOps = "A dict from operation name (a block's label) to its number of uses.";
inline constexpr const char* kOperationMatrix = "The matrix of a unitary gate as a numpy array, otherwise None.";
// Rounded literals fail the check: (0.707, 0.707) has squared norm 0.999698, far outside 1e-10, so
// normalise in double precision first.
inline constexpr const char* kStateFromNumpy =
    "A State holding a copy of a 1-D array of 2^n complex amplitudes, normalised within 1e-10.";
// The order of the list sets the index: with qubits = [2, 0], entry 1 is the probability that
// qubit 2 is 1 and qubit 0 is 0.
inline constexpr const char* kStateMarginals =
    "With `qubits`, the marginal probability of each value of those qubits (qubits[0] is bit 0 of the index).";
inline constexpr const char* kUnitary =
    "The circuit's 2^n x 2^n unitary as a numpy array (at most 14 qubits), column j being the run from basis "
    "state j. A measurement, reset, if_test, noise channel or unbound parameter raises ValueError.";
// Displays.
inline constexpr const char* kCircuitDraw =
    "The drawing as text, broken into sections stacked one under another when it is wider than `fold` "
    "cells. fold=None takes the terminal's width when standard output is a terminal, else 80; fold=0 "
    "never breaks it (as str() does).";

// Warnings of the sampling calls.
inline constexpr const char* kBlockMeasurementWarning =
    "A static circuit measures inside a composite block: those measurements never reach its classical "
    "register. Build it with Circuit(n, dynamic=True), or sample its decompose(), to count them.";

// The fast mode.
inline constexpr const char* kSingleState =
    "A state vector of 2^n complex amplitudes in single precision (numpy dtype complex64), made by the fast "
    "mode's precision='single'.";
inline constexpr const char* kSingleProbeRun = "Result of a probed run in single precision: final state + captures.";

// Parameters, sweeps, Hamiltonians and gradients.
inline constexpr const char* kParameterExpression =
    "An affine expression of parameters (e.g. 2*theta, theta/2 - phi + 0.3), accepted wherever a gate takes an "
    "angle. Binding evaluates it with the same floating-point operations, in the same order, as the same "
    "expression written with floats.";
// Identity goes by name, so two objects made separately as "theta" take one value when bound, and
// a dict may use the name in place of the object.
inline constexpr const char* kParameter =
    "A named circuit parameter. Parameters with the same name are the same parameter.";
// For parameters in the order (theta, phi), the sequence [0.1, 0.2] binds both, while a dict with
// theta alone leaves phi symbolic.
inline constexpr const char* kBind =
    "Return a copy with parameter values bound: a dict (Parameter or name -> float; parameters it does not name "
    "stay symbolic) or a sequence of floats in `parameters` order.";
inline constexpr const char* kOrderParameters =
    "Put `parameters` (and so the order of positional values everywhere a sequence binds them) in the given "
    "order: Parameter objects or names, each of the circuit's parameters once. Raises ValueError otherwise. "
    "Parameters added later come after them; bind, decompose, copies and pickles keep it, while inverse and "
    "compose give the order of first appearance.";
// The two spellings meet as follows: "ZZI" is the sparse "Z1 Z2", because the rightmost letter
// belongs to qubit 0.
inline constexpr const char* kHamiltonian =
    "A reusable Hamiltonian: a sum of real coefficients times Pauli products. Terms are a list of (coefficient, "
    "Pauli) pairs or a dict {Pauli: coefficient}; a Pauli is a full-length string (\"ZZI\", rightmost on qubit 0) "
    "or sparse factors with qubit numbers (\"Z0 Z5\"). Supports +, -, scalar *, len and iteration.";
// Terms with the same X/Y mask flip the same bits and so pair the same amplitudes: XX and YY share
// one pass, as do ZZ and IZ, which flip none. Any change to the summation has to keep the rounding
// equal to that of the list form.
inline constexpr const char* kExpvalStatePauliSum =
    "Expectation value <psi|H|psi> of a Hamiltonian object: the same value, bit for bit, as its terms in list "
    "form, with the terms that share an X/Y mask summed in one pass over the state.";
inline constexpr const char* kExpvalCircuitPauliSum =
    "Expectation value of a Hamiltonian object over a circuit's final state. `params` binds the circuit's "
    "parameters: one point (a dict or a 1-D sequence) gives a float, a 2-D array of m points gives an array of m "
    "values. `progress` (as for sample_many) counts the points of a 2-D array, or the trajectories of shots=N.";
// Adjoint differentiation takes a forward run and a backward sweep, where shifting each angle
// would need separate runs per parameter. A parameter used by several gates gets the sum of their
// contributions, each scaled by its factor, so an angle of 2*theta counts twice.
inline constexpr const char* kGradient =
    "Exact gradient d<H>/dtheta of a Hamiltonian's expectation value for every circuit parameter, in "
    "`parameters` order, by adjoint differentiation. `params` is one point (a dict or a 1-D sequence; the result "
    "is a 1-D array) or a 2-D array of m points (the result has shape (m, number of parameters)). "
    "fusion=\"wide\" runs the forward pass with wide fusion (within about 1e-12 of the exact gradient); the "
    "backward sweep is the same. precision=\"single\" is refused: the sweep sums derivatives in double. "
    "`progress` counts the steps of the backward sweep at one point, the points of a 2-D array; its values are "
    "those of sample_many. A dynamic circuit (reset, if_test, dynamic=True) raises ValueError: it has no single "
    "final state.";
// The equality names the statevector method because auto may pick the stabilizer engine for a
// Clifford circuit.
inline constexpr const char* kValueAndGradient =
    "The pair (value, gradient): <H> at the point, with the bits of expval(circuit, hamiltonian, "
    "method=\"statevector\", params=...), and the gradient as `gradient` returns it, from one forward run. For a "
    "2-D array of m points, the values are an array of m. `progress` is that of gradient.";

// Noise channels.
inline constexpr const char* kXError = "Apply X with probability p.";
inline constexpr const char* kYError = "Apply Y with probability p.";
inline constexpr const char* kZError = "Apply Z with probability p.";
inline constexpr const char* kPauliChannel1 = "Apply X, Y or Z with probabilities px, py, pz.";
// With I, X, Y, Z numbered 0 to 3, a pair sits at 4 * first + second - 1: IX is entry 0, XZ is 4 +
// 3 - 1 = 6 and ZZ is 14. The first letter acts on a, whereas in observable strings the rightmost
// letter acts on qubit 0.
inline constexpr const char* kPauliChannel2 =
    "Apply a two-qubit Pauli with the 15 probabilities of IX, IY, IZ, XI, ..., ZZ (first letter on a).";
// Here p is the total error probability: p = 0.03 gives each Pauli 0.01 and leaves the state alone
// with 0.97.
inline constexpr const char* kDepolarize1 = "Apply X, Y or Z, each with probability p/3.";
inline constexpr const char* kDepolarize2 = "Apply each of the 15 non-identity two-qubit Paulis with probability p/15.";
inline constexpr const char* kAmplitudeDamp = "Amplitude damping: decay from |1> to |0> with probability gamma.";
inline constexpr const char* kPhaseDamp = "Phase damping with parameter lam.";
// The bound t2 <= 2 t1 is physical: relaxation alone already makes coherences decay as
// exp(-time/(2 t1)), so they cannot last longer. With time = t1 and excited_population = 0, a
// qubit in |1> is still there with probability exp(-1), about 0.37.
inline constexpr const char* kThermalRelaxation =
    "Thermal relaxation for `time`: the populations relax towards the thermal state (|1> with probability "
    "excited_population) as exp(-time/t1), the coherences decay as exp(-time/t2). Needs t1 > 0 and "
    "0 < t2 <= 2 t1 (infinite times allowed) and time >= 0, in the same unit as t1 and t2.";
inline constexpr const char* kOperationKraus =
    "A channel's Kraus operators as 2^k x 2^k complex arrays (index bit j is the operation's qubit j; Pauli "
    "channels give sqrt(p) P for each outcome with p > 0); None for every other operation.";
// Amplitude damping with gamma = 0.36 scales X and Y by 0.8 and Z by 0.64, so its twirl has px =
// py = 0.09 and pz = 0.01. What is lost is the bias towards |0>: the twirl flips |0> and |1>
// equally often.
inline constexpr const char* kPauliTwirl =
    "A copy of the circuit in which every channel that is not a Pauli channel (amplitude_damp, phase_damp, "
    "thermal_relaxation, kraus) is replaced by its Pauli twirl, the Pauli channel with the same diagonal in the "
    "Pauli basis; blocks included. The copy runs on the Pauli-frame sampler when its gates are Clifford. An "
    "approximation that keeps each Pauli's fidelity, not the channel itself.";
// Trace preserving means that the sum of K-dagger K over the matrices is the identity, so that the
// outcome probabilities add up to 1.
inline constexpr const char* kKraus =
    "A general channel on 1 or 2 qubits given by Kraus matrices (index bit k is qubits[k]); must be trace "
    "preserving.";

inline constexpr const char* kDensityMatrix =
    "The exact mixed state of a circuit from run(circuit, method='density_matrix'): a read-only numpy view "
    "(np.asarray) of the 2^n x 2^n matrix, row and column index bit k being qubit k.";
inline constexpr const char* kDensityMatrixProbabilities =
    "The probability of each basis state: the real parts of the diagonal.";
inline constexpr const char* kDensityMatrixExpval =
    "Tr(rho H) for a Pauli string, a list of (coefficient, Pauli) pairs, a dict or a Hamiltonian.";

inline constexpr const char* kMPS =
    "A matrix-product state from run(circuit, method='mps'): qubit q on site q, with the bond dimensions, the "
    "weight its truncations dropped and the fidelity estimate prod(1 - discarded weight) over them.";
inline constexpr const char* kMPSBondDimensions = "The n - 1 bond dimensions, bond j lying between qubits j and j + 1.";
// This is a sum, while the fidelity estimate is a product: drops of 0.01 and 0.02 give 0.03 here
// and 0.99 * 0.98 = 0.9702 there.
inline constexpr const char* kMPSDiscardedWeight = "The weight dropped by every truncation so far, summed.";
inline constexpr const char* kMPSFidelityEstimate =
    "The product of (1 - discarded weight) over every truncation: an estimate of the squared overlap of the MPS "
    "with the exact state.";
// The string "100" sets qubit 2 and is the same as basis index 4.
inline constexpr const char* kMPSAmplitude =
    "<bits|psi>: `bits` is a string of 0 and 1 with qubit 0 rightmost (as counts keys), or a basis index.";
// The limit bounds the size of the output: 2^30 values of 8 bytes are 8 GiB, and the complex
// amplitudes of to_statevector take twice that.
inline constexpr const char* kMPSProbabilities =
    "The probability of each of the 2^n basis states (at most 30 qubits), index bit k being qubit k.";
inline constexpr const char* kMPSToStatevector = "The state vector of the 2^n amplitudes (at most 30 qubits).";
inline constexpr const char* kMPSExpval =
    "<psi|H|psi> for a Pauli string, a list of (coefficient, Pauli) pairs, a dict or a Hamiltonian.";
// Columns follow qubit numbers, so a row must be reversed to make a string for amplitude: [1, 0,
// 0] is "001".
inline constexpr const char* kMPSSample =
    "Draw `shots` outcomes of every qubit, each shot in O(n chi^2) from the canonical form: returns (bits, "
    "probabilities), bits a uint8 array of shape (shots, n_qubits) whose column q is qubit q, and "
    "probabilities the exact probability of each shot's outcome.";

inline constexpr const char* kGateKind =
    "A read-only row of the operation table: a kind's name, operand and angle counts, flags, OpenQASM name, "
    "drawing label, inverse rule and tableau steps.";
// The width has to be fixed because the kind alone must determine the size; mcx, for one, takes
// any number of controls.
inline constexpr const char* kGateKindMatrix =
    "The 2^k x 2^k matrix of a unitary kind of fixed width at the given angles, row and column index bit j "
    "being operand j.";
inline constexpr const char* kGateKinds =
    "Every operation kind Zel knows, gates first, then the noise channels, as GateKind records.";
}  // namespace zel::doc
