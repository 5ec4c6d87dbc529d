"""Stim's circuit text read and written by the core: round trips, and samples against Stim's."""
import numpy as np
import pytest

import zel

FAMILIES = ["repetition_code:memory", "surface_code:rotated_memory_x", "surface_code:rotated_memory_z",
            "surface_code:unrotated_memory_x", "surface_code:unrotated_memory_z", "color_code:memory_xyz"]
NOISE_OPTIONS = ["after_clifford_depolarization", "before_round_data_depolarization",
                 "before_measure_flip_probability", "after_reset_flip_probability"]
# Each noise option alone, and all of them at once with unequal strengths.
NOISES = [{option: 0.01} for option in NOISE_OPTIONS] + [dict(zip(NOISE_OPTIONS, (0.004, 0.006, 0.008, 0.01)))]

# Every instruction the reader accepts, with targets where a wrong qubit, sign or basis shows in the records.
EVERY_INSTRUCTION = """
QUBIT_COORDS(0, 1) 0
QUBIT_COORDS(2.5, -1) 1
RX 0
RY 1
R 2 3
RZ 4
TICK
H 0
H_XY 1
H_YZ 2
H_XZ 3
H_NXY 4
H_NXZ 0
H_NYZ 1
S 2
S_DAG 3
SQRT_Z 4
SQRT_Z_DAG 0
SQRT_X 1
SQRT_X_DAG 2
SQRT_Y 3
SQRT_Y_DAG 4
C_XYZ 0
C_ZYX 1
C_NXYZ 2
C_XNYZ 3
C_XYNZ 4
C_NZYX 0
C_ZNYX 1
C_ZYNX 2
X 3
Y 4
Z 0
I 1
CX 0 1
CNOT 2 3
ZCX 4 0
CY 1 2
ZCY 3 4
CZ 0 2
ZCZ 1 3
XCX 2 4
XCY 3 0
XCZ 4 1
YCX 0 3
YCY 1 4
YCZ 2 0
SWAP 3 1
ISWAP 4 2
ISWAP_DAG 0 4
CXSWAP 1 0
SWAPCX 2 1
CZSWAP 3 2
SWAPCZ 4 3
SQRT_XX 0 1
SQRT_XX_DAG 1 2
SQRT_YY 2 3
SQRT_YY_DAG 3 4
SQRT_ZZ 4 0
SQRT_ZZ_DAG 0 2
II 1 3
SPP X0*Y1*!Z2
SPP_DAG Z3*X3*Z3
TICK
X_ERROR(0.05) 0
Y_ERROR(0.05) 1
Z_ERROR(0.05) 2
DEPOLARIZE1(0.05) 3
DEPOLARIZE2(0.05) 4 0
PAULI_CHANNEL_1(0.01, 0.02, 0.03) 1
PAULI_CHANNEL_2(0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.009, 0.01, 0.011, 0.012, 0.013, 0.014, 0.015) 2 3
E(0.05) X0 Y2 Z4
CORRELATED_ERROR(0.05) Z1
ELSE_CORRELATED_ERROR(0.1) X1 Y3
I_ERROR(0.1) 0
II_ERROR 1 2
M 0
MZ !1
MX 2
MY 3
MR 4
MRZ 0
MRX(0.01) 1
MRY 2
MPP X0*Z1 !Y2*Y3*X4
MXX 0 1
MYY 2 !3
MZZ(0.02) 4 0
MPAD 0
DETECTOR(1, 2) rec[-14] rec[-1]
CX rec[-3] 0
CY rec[-4] 1
CZ 2 rec[-5]
XCZ 3 rec[-6]
YCZ 4 rec[-7]
REPEAT 3 {
    MR 0
    SHIFT_COORDS(0, 1)
    DETECTOR(1, 0) rec[-1]
}
M 0 1 2 3 4
OBSERVABLE_INCLUDE(0) rec[-1] rec[-2]
OBSERVABLE_INCLUDE(2) rec[-3]
"""


def assert_round_trip(program):
    text = zel.to_stim_text(program)
    again = zel.from_stim_text(text)
    assert again == program, text
    assert zel.to_stim_text(again) == text


@pytest.mark.parametrize("family, distance, noise",
                         [(f, d, n) for f in FAMILIES for d in (3, 5) for n in NOISES])
def test_generated_programs_round_trip(family, distance, noise):
    stim = pytest.importorskip("stim")
    c = stim.Circuit.generated(family, distance=distance, rounds=distance, **noise)
    program = zel.from_stim_text(str(c))
    assert program.num_measurements == c.num_measurements
    assert len(program.detectors) == c.num_detectors and len(program.observables) == c.num_observables
    assert program.detector_coords == tuple(tuple(v) for v in c.get_detector_coordinates().values())
    assert_round_trip(program)
    # Stim reads the written text as the same experiment.
    written = stim.Circuit(zel.to_stim_text(program))
    assert written.num_detectors == c.num_detectors and written.num_observables == c.num_observables
    assert written.get_detector_coordinates() == c.get_detector_coordinates()


def test_every_accepted_instruction_round_trips_and_needs_no_stim():
    program = zel.from_stim_text(EVERY_INSTRUCTION)
    assert program.circuit.dynamic and program.num_measurements == 22
    assert program.qubit_coords == {0: (0.0, 1.0), 1: (2.5, -1.0)}
    assert program.detector_coords == ((1.0, 2.0), (1.0, 1.0), (1.0, 2.0), (1.0, 3.0))
    assert program.observables == ((20, 21), (), (19,))
    assert_round_trip(program)
    assert zel.from_stim_text(EVERY_INSTRUCTION.encode()) == program
    # Lower-case names, tags and comments read as Stim reads them.
    assert zel.from_stim_text("h 0 # a comment\ncx[my tag] 0 1\nm 0 1") == zel.from_stim_text("H 0\nCX 0 1\nM 0 1")


def marginals_agree(ours, theirs, sigmas=5):
    """Each column's mean and the parity of each pair of neighbouring columns within `sigmas` standard errors."""
    def features(rows):
        rows = rows.astype(np.int64)
        return np.hstack([rows, rows[:, 1:] ^ rows[:, :-1]]).mean(axis=0)
    a, b = features(ours), features(theirs)
    p = (a + b) / 2
    bound = sigmas * np.sqrt(p * (1 - p) * (1 / len(ours) + 1 / len(theirs))) + 1e-9
    return np.all(np.abs(a - b) <= bound), np.abs(a - b).max()


def test_every_accepted_instruction_samples_as_stim_does():
    stim = pytest.importorskip("stim")
    program = zel.from_stim_text(EVERY_INSTRUCTION)
    shots = 40_000
    ours = zel.sample_many(program.circuit, shots, seed=3)
    for text in (EVERY_INSTRUCTION, zel.to_stim_text(program)):
        theirs = stim.Circuit(text).compile_sampler(seed=3).sample(shots)
        ok, worst = marginals_agree(ours, theirs)
        assert ok, worst


@pytest.mark.parametrize("family", FAMILIES)
def test_generated_detection_events_agree_with_stim(family):
    stim = pytest.importorskip("stim")
    from zel.stim import detection_events
    c = stim.Circuit.generated(family, distance=3, rounds=3, **NOISES[-1])
    program = zel.from_stim_text(str(c))
    shots = 20_000
    det, obs = detection_events(program, shots, seed=5)
    ref_det, ref_obs = c.compile_detector_sampler(seed=5).sample(shots, separate_observables=True)
    for ours, theirs in ((det, ref_det), (obs, ref_obs)):
        a, b = ours.mean(axis=0), theirs.mean(axis=0)
        p = (a + b) / 2
        assert (p > 0.002).all()
        assert (np.abs(a - b) <= 5 * np.sqrt(2 * p * (1 - p) / shots)).all(), np.abs(a - b).max()


def test_programs_made_in_zel_are_written_for_stim():
    c = zel.Circuit(4)
    c.h(0)
    c.ecr(0, 1)  # no Stim name: written as its Clifford steps
    c.sx(2)
    c.depolarize1(2, 0.125)
    c.measure(0, 0)
    c.measure(2, 2, flip=0.25)  # bit 1 is never written: a pad keeps the numbering
    program = zel.StimProgram(c, detectors=[[2, 0, 0]], observables=[[0], []], detector_coords=[[1.5]])
    assert program.detectors == ((2,),) and program.observables == ((0,), ())
    text = zel.to_stim_text(program)
    assert "MPAD 0" in text and "DETECTOR(1.5) rec[-1]" in text and "M(0.25) 2" in text
    assert text.rstrip().endswith("I 3")  # the idle last qubit keeps the count
    assert zel.to_stim_text(c).count("DETECTOR") == 0
    back = zel.from_stim_text(text)
    assert back.circuit.n_qubits == 4 and back.num_measurements == 3 and back.detectors == ((2,),)


@pytest.mark.parametrize("build, message", [
    (lambda c: c.t(0), "t has no Stim counterpart: Stim's circuits are Clifford"),
    (lambda c: c.rz(0, zel.Parameter("a")), "rz with a symbolic angle"),
    (lambda c: c.amplitude_damp(0, 0.1), "amplitude_damp has no Stim counterpart: Stim's noise is Pauli noise"),
    (lambda c: (c.measure(0, 1), c.measure(1, 0)), "a measurement into classical bit 0 after record 1"),
])
def test_what_stim_cannot_express_is_refused(build, message):
    c = zel.Circuit(2)
    build(c)
    with pytest.raises(ValueError, match="^to_stim_text: " + message.replace("(", r"\(")):
        zel.to_stim_text(c)


def test_reader_errors_give_line_and_column():
    with pytest.raises(ValueError, match=r"^stim: 3:5: expected a target, got '\?'"):
        zel.from_stim_text("H 0\n\nM 1 ?")
    with pytest.raises(ValueError, match=r"^stim: 2:13: expected a measurement record rec\[-k\]"):
        zel.from_stim_text("M 0\nDETECTOR(1) 0")


def test_a_program_compares_by_value():
    a = zel.from_stim_text("M 0\nDETECTOR rec[-1]")
    assert a == zel.from_stim_text("M 0\nDETECTOR rec[-1]")
    assert a != zel.from_stim_text("M 0\nDETECTOR(1) rec[-1]")
    assert a != zel.from_stim_text("M 1\nDETECTOR rec[-1]")
    assert "StimProgram(1 qubits, 1 measurements, 1 detectors, 0 observables)" == repr(a)


def repetition_memory(rounds):
    """A distance-3 repetition code built in Zel with its own detectors, observable and a repeat block."""
    block = zel.Circuit(5)
    for a, (x, y) in zip((3, 4), ((0, 1), (1, 2))):
        block.cx(x, a)
        block.cx(y, a)
    block.depolarize1(3, 0.02)
    block.measure(3, 0)
    block.measure(4, 1)
    block.reset(3)
    block.reset(4)
    block.detector([-2, -4], (0.0,))
    block.detector([-1, -3], (1.0,))
    c = zel.Circuit(5)
    for q in range(3):
        c.x_error(q, 0.05)
    c.measure(3, 0)
    c.measure(4, 1)
    c.repeat(block, rounds)
    for q in range(3):
        c.measure(q, 2 + 2 * rounds + q)
    c.detector([-3, -2, -5])
    c.observable_include(0, [-1])
    return c


def test_circuits_with_their_own_detectors_and_repeats_are_written_compactly():
    c = repetition_memory(1000)
    text = zel.to_stim_text(c)
    assert "REPEAT 1000 {" in text and text.count("DETECTOR") == 3 and len(text) < 1000
    program = zel.StimProgram(c)
    assert len(program.detectors) == 2001 and program.detectors[-1] == (2000, 2002, 2003)
    assert program.observables == ((2004,),)
    # Read back (unrolled), the same detectors and observables, and a circuit that samples the same bits.
    back = zel.from_stim_text(text)
    assert back.detectors == program.detectors and back.observables == program.observables
    np.testing.assert_array_equal(zel.sample_many(back.circuit, 200, seed=9), zel.sample_many(c, 200, seed=9))
    with pytest.raises(ValueError, match="has detectors or observables of its own"):
        zel.StimProgram(c, detectors=[[0]])
    stim = pytest.importorskip("stim")
    theirs = stim.Circuit(text)
    assert theirs.num_detectors == 2001 and theirs.num_observables == 1 and theirs.num_measurements == 2005


def test_generated_memories_read_compactly_past_the_unroll_limit():
    stim = pytest.importorskip("stim")
    c = stim.Circuit.generated("surface_code:rotated_memory_z", distance=3, rounds=6, **NOISES[-1])
    unrolled = zel.from_stim_text(str(c))
    compact = zel.from_stim_text(str(c), unroll_limit=0)
    assert len(compact.circuit) < len(unrolled.circuit) / 3
    assert compact.detectors == unrolled.detectors and compact.observables == unrolled.observables
    for a, b in zip(zel.sample_detectors(compact.circuit, 500, seed=4), zel.sample_detectors(unrolled.circuit, 500, seed=4)):
        np.testing.assert_array_equal(a, b)
    assert "REPEAT 5 {" in zel.to_stim_text(compact)
    # Ten thousand rounds at distance 25 stay a circuit of a few hundred records.
    big = stim.Circuit.generated("surface_code:rotated_memory_z", distance=25, rounds=10_000,
                                 after_clifford_depolarization=0.001)
    program = zel.from_stim_text(str(big))
    assert len(program.circuit) < 20_000 and program.num_measurements == big.num_measurements
