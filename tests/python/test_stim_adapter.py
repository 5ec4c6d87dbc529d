"""zel.stim: Stim circuits converted and sampled by Zel, against Stim's own samplers."""
import random
import subprocess
import sys

import pytest

stim = pytest.importorskip("stim")

import numpy as np  # noqa: E402

import zel  # noqa: E402
from zel.stim import detection_events, from_stim  # noqa: E402

UNITARY = sorted(name for name, g in stim.gate_data().items()
                 if g.is_unitary and name == g.name and name not in ("SPP", "SPP_DAG"))


def same_up_to_phase(a, b):
    k = np.unravel_index(np.argmax(np.abs(b)), b.shape)
    return np.allclose(a * (b[k] / a[k]), b, atol=1e-12)


@pytest.mark.parametrize("name", UNITARY)
def test_every_unitary_gate_is_the_same_clifford(name):
    # Both orientations, beside other qubits, so a swapped control and target or a wrong qubit shows.
    two = stim.gate_data(name).is_two_qubit_gate
    text = f"{name} 0 2\n{name} 1 0" if two else f"{name} 1\nH 0\n{name} 0"
    c = stim.Circuit(text)
    expected = c.to_tableau(ignore_noise=True, ignore_measurement=True, ignore_reset=True) \
        .to_unitary_matrix(endian="little")
    program = from_stim(c)
    assert program.circuit.n_qubits == c.num_qubits and not program.circuit.dynamic
    assert same_up_to_phase(zel.unitary(program.circuit), expected)


@pytest.mark.parametrize("text", ["SPP X0*Y1*!Z2", "SPP_DAG Y0*X2\nSPP Z1", "SPP !Y2\nSPP_DAG X1*X1*Z0", "SPP X0*Z1*X0*Y2"])
def test_pauli_product_rotations_are_stims(text):
    # Factors on one qubit multiply (X0·X0 cancels), and an inverted factor turns the rotation back.
    c = stim.Circuit(text + "\nI 2")
    expected = c.to_tableau().to_unitary_matrix(endian="little")
    assert same_up_to_phase(zel.unitary(from_stim(c).circuit), expected)


def rows_of(program, shots, seed=5):
    return zel.sample_many(program.circuit, shots, seed=seed)


# Deterministic records, so Zel's rows must equal Stim's in every shot: bases, inverted results, the
# state a measurement or reset leaves behind, products, and Paulis controlled by records.
DETERMINISTIC = [
    "RX 0\nMX 0 !0\nRY 1\nMY 1 !1\nR 2\nM 2 !2",
    "H 0\nMR 0\nM 0\nX 1\nMRX 1\nMX 1\nH 2\nMRY 2\nMY 2\nRY 0\nMY 0 0\nRX 1\nMX 1 1",
    "H 0\nCX 0 1\nMPP X0*X1 Z0*Z1 Y0*Y1 !Z0*Z1 X0*!X1\nMXX 0 1\nMYY 0 1\nMZZ 0 !1",
    "H 0\nCX 0 1\nMX 2\nMPP X0*Z2*X1\nMPP X0*X1\nMPP Z0*Z1",  # the product measurement leaves the pair intact
    "H 0\nM 0\nCX rec[-1] 1\nM 1\nMX 2\nCZ rec[-1] 2\nMX 2\nH 0\nM 0\nXCZ 1 rec[-1]\nM 1 0\nYCZ 1 rec[-2]\nM 1",
    "RX 0\nMY 0\nCY rec[-1] 1\nM 1\nRX 2\nMZ 0\nCZ 2 rec[-1]\nMX 2",
]


@pytest.mark.parametrize("text", DETERMINISTIC)
def test_measurements_resets_and_feedback_match_stim(text):
    text = text.replace("MZ ", "M ")
    c = stim.Circuit(text)
    program = from_stim(c)
    ours = rows_of(program, 300)
    theirs = c.compile_sampler(seed=3).sample(300).astype(np.uint8)
    # Columns Stim draws at random must be random in Zel too; the others must match exactly.
    random_cols = theirs.min(axis=0) != theirs.max(axis=0)
    assert (ours[:, ~random_cols] == theirs[:, ~random_cols]).all()
    assert (ours.min(axis=0) != ours.max(axis=0)).tolist() == random_cols.tolist()


def distributions_agree(ours, theirs):
    """Every outcome's frequency within 5 standard errors of the difference."""
    weights = 1 << np.arange(ours.shape[1], dtype=np.int64)
    a = np.bincount(ours.astype(np.int64) @ weights, minlength=1 << ours.shape[1]) / len(ours)
    b = np.bincount(theirs.astype(np.int64) @ weights, minlength=1 << ours.shape[1]) / len(theirs)
    p = (a + b) / 2
    bound = 5 * np.sqrt(p * (1 - p) * (1 / len(ours) + 1 / len(theirs))) + 1e-9
    return np.all(np.abs(a - b) <= bound), np.abs(a - b).max()


# Each channel where its Paulis show: X and Y flip a Z measurement, Z and Y an X measurement. Unequal
# probabilities, so that a component on the wrong qubit or in the wrong slot is seen.
PC2 = ",".join(str(round(0.004 * (k + 1), 3)) for k in range(15))
NOISE = [
    "X_ERROR(0.1) 0\nY_ERROR(0.2) 1\nZ_ERROR(0.3) 1\nM 0 1",
    "RX 0 1\nX_ERROR(0.1) 0\nY_ERROR(0.2) 1\nZ_ERROR(0.3) 0\nMX 0 1",
    "PAULI_CHANNEL_1(0.05,0.1,0.2) 0\nPAULI_CHANNEL_1(0.2,0.1,0.05) 1\nM 0\nRX 0 1\n"
    "PAULI_CHANNEL_1(0.05,0.1,0.2) 0 1\nMX 0 1\nM 1",
    f"PAULI_CHANNEL_2({PC2}) 0 1\nM 0 1",
    f"RX 0 1\nPAULI_CHANNEL_2({PC2}) 1 0\nMX 0 1",
    "DEPOLARIZE1(0.3) 0\nDEPOLARIZE2(0.4) 1 2\nM 0 1 2\nRX 0 1 2\nDEPOLARIZE2(0.4) 0 2\nMX 0 1 2",
    "M(0.1) 0\nMR(0.2) 1\nMX(0.3) 2\nMPP(0.25) Z0*Z1\nMZZ(0.15) 0 2\nE(0.2) X0 Y2\nM 0 2\nE(0.3) Y1\nM 1",
    # Correlated errors on many qubits, and chains of which at most one branch fires.
    "E(0.2) X0 Y1 Z2\nE(0.1) Z0 Z1 Z2 Z3\nM 0 1 2\nRX 3\nMX 3\nMX 3",
    "E(0.2) X0\nELSE_CORRELATED_ERROR(0.25) Z0 X1\nELSE_CORRELATED_ERROR(0.5) Y1\nM 0 1\nRX 0\nMX 0",
]


@pytest.mark.parametrize("text", NOISE)
def test_noise_channels_match_stim_in_distribution(text):
    c = stim.Circuit(text)
    program = from_stim(c)
    ok, worst = distributions_agree(rows_of(program, 40_000), c.compile_sampler(seed=2).sample(40_000))
    assert ok, worst


def random_stim_circuit(rng, n=3, length=14):
    ones = ["H", "S", "S_DAG", "SQRT_X", "SQRT_Y_DAG", "H_YZ", "C_XYZ", "X", "Z"]
    twos = ["CX", "CZ", "ISWAP", "SQRT_XX", "XCY", "CXSWAP"]
    lines = []
    measured = 0
    for _ in range(length):
        a, b = rng.sample(range(n), 2)
        kind = rng.randrange(9)
        if kind < 3:
            lines.append(f"{rng.choice(ones)} {a}")
        elif kind < 5:
            lines.append(f"{rng.choice(twos)} {a} {b}")
        elif kind == 5:
            lines.append(f"{rng.choice(['R', 'RX', 'RY'])} {a}")
        elif kind == 6 and measured:
            lines.append(f"{rng.choice(['CX', 'CY', 'CZ'])} rec[-{rng.randrange(1, measured + 1)}] {a}")
        elif kind == 7:
            lines.append(f"DEPOLARIZE1(0.1) {a}\nPAULI_CHANNEL_2({PC2}) {a} {b}")
        elif measured < 8:
            bang = "!" if rng.random() < 0.3 else ""
            lines.append(rng.choice([f"M {bang}{a}", f"MX {bang}{a}", f"MY {bang}{a}", f"MR {a}", f"MRX {a}",
                                     f"MRY(0.1) {a}", f"MPP X{a}*Y{b}", f"MZZ {a} {bang}{b}"]))
            measured += 1
    lines.append(f"M {' '.join(map(str, range(n)))}")
    return stim.Circuit("\n".join(lines))


@pytest.mark.parametrize("seed", range(6))
def test_random_mixed_circuits_match_stim_in_distribution(seed):
    c = random_stim_circuit(random.Random(seed))
    program = from_stim(c)
    assert program.num_measurements == c.num_measurements
    ok, worst = distributions_agree(rows_of(program, 20_000, seed), c.compile_sampler(seed=seed).sample(20_000))
    assert ok, (worst, str(c))


def test_detectors_observables_and_their_layouts_match_stim():
    # Records in REPEAT blocks, repeated records cancelling, parities that are 1 without noise (reported
    # relative to that, as Stim does), and X_ERROR(1) so that some bits fire in every shot: the arrays must
    # equal Stim's, bit order in packed bytes included (more than 8 detectors).
    c = stim.Circuit("""
        X 0
        R 1
        REPEAT 3 {
            M 0 1
            DETECTOR(0, 1) rec[-1] rec[-2] rec[-2]
            X_ERROR(1) 1
            SHIFT_COORDS(0, 1, 1)
            DETECTOR rec[-2]
            DETECTOR rec[-1]
            X_ERROR(0.5) 2
        }
        M 2
        DETECTOR(5) rec[-1] rec[-3]
        OBSERVABLE_INCLUDE(2) rec[-2]
        OBSERVABLE_INCLUDE(0) rec[-4] rec[-2]
    """)
    program = from_stim(c)
    assert program.detectors[:3] == ((1,), (0,), (1,))
    assert program.detectors[3] == (3,) and program.detectors[-1] == (4, 6)
    assert program.observables == ((3, 5), (), (5,))
    assert program.detector_coords == tuple(tuple(v) for v in c.get_detector_coordinates().values())
    sampler = c.compile_detector_sampler(seed=1)
    for packed in (False, True):
        det, obs = detection_events(program, 50, seed=4, packed=packed)
        ref_det, ref_obs = sampler.sample(50, separate_observables=True, bit_packed=packed)
        deterministic = ref_det.min(axis=0) == ref_det.max(axis=0)
        assert det.dtype == ref_det.dtype and det.shape == ref_det.shape == (50, 2 if packed else 10)
        assert obs.dtype == ref_obs.dtype and obs.shape == ref_obs.shape
        assert (det[:, deterministic] == ref_det[:, deterministic]).all() and (obs == ref_obs).all()
    together = detection_events(program, 50, seed=4, separate_observables=False)
    det, obs = detection_events(program, 50, seed=4)
    assert together.shape == (50, 13) and (together == np.hstack([det, obs])).all()


def test_a_detector_that_is_random_without_noise_is_refused():
    program = from_stim(stim.Circuit("H 0\nM 0\nDETECTOR rec[-1]"))
    with pytest.raises(ValueError, match="detector 0 is not deterministic"):
        detection_events(program, 10, seed=1)


@pytest.mark.parametrize("code, distance", [("surface_code:rotated_memory_z", 3), ("repetition_code:memory", 5)])
def test_generated_code_detection_rates_match_stim(code, distance):
    c = stim.Circuit.generated(code, distance=distance, rounds=3, after_clifford_depolarization=0.01,
                               after_reset_flip_probability=0.01, before_measure_flip_probability=0.01,
                               before_round_data_depolarization=0.01)
    program = from_stim(c)
    assert program.circuit.dynamic and zel.chosen_method(program.circuit) == "stabilizer"
    assert len(program.detectors) == c.num_detectors and len(program.observables) == c.num_observables
    shots = 10**6
    det, obs = detection_events(program, shots, seed=11)
    ref_det, ref_obs = c.compile_detector_sampler(seed=11).sample(shots, separate_observables=True)
    for ours, theirs in ((det, ref_det), (obs, ref_obs)):
        a, b = ours.mean(axis=0), theirs.mean(axis=0)
        p = (a + b) / 2
        assert (p > 0.005).all()  # every detector sees noise: a silent one would pass trivially
        assert (np.abs(a - b) <= 3 * np.sqrt(2 * p * (1 - p) / shots)).all(), np.abs(a - b).max()


REFUSED = [
    ("HERALDED_ERASE(0.1) 0", "HERALDED_ERASE", "Zel's channels write no classical bits"),
    ("HERALDED_PAULI_CHANNEL_1(0.1, 0, 0, 0) 0", "HERALDED_PAULI_CHANNEL_1", "write no classical bits"),
    ("E(0.1) X0 X1\nELSE_CORRELATED_ERROR(0.2) Z2", "ELSE_CORRELATED_ERROR", "more than two qubits"),
    ("MPAD 1", "MPAD", "Zel has no such bit"),
    ("CX sweep[0] 1", "CX", "sweep bits"),
    ("M 0\nCX 1 rec[-1]", "CX", "only be the control of a Pauli"),
    ("M 0\nXCZ rec[-1] 1", "XCZ", "only be the control of a Pauli"),
    ("MPP X0*Z0", "MPP", "not Hermitian"),
    ("SPP X0*Y0", "SPP", "not Hermitian"),
    ("M 0\nOBSERVABLE_INCLUDE(0) X1", "OBSERVABLE_INCLUDE", "parities of measurement records"),
]


@pytest.mark.parametrize("text, name, why", REFUSED)
def test_what_zel_cannot_represent_is_refused_by_name(text, name, why):
    c = stim.Circuit(text)
    with pytest.raises(ValueError, match=f"^stim: [0-9]+:1: {name} is not supported: .*{why}"):
        from_stim(c)


def test_repeats_past_the_unroll_limit_stay_compact():
    from zel.stim.convert import MAX_UNROLLED_TARGETS
    nested = stim.Circuit("REPEAT 4000 {\n    REPEAT 4000 {\n        X 0 1\n        M 0\n    }\n}")
    assert 4000 * 4000 * 3 > MAX_UNROLLED_TARGETS
    program = from_stim(nested)
    assert len(program.circuit) < 10 and program.num_measurements == 4000 * 4000
    fits = stim.Circuit("REPEAT 1000 {\n    H 0\n    M 0\n}")
    assert len(from_stim(fits).circuit) == 2000
    with pytest.raises(ValueError, match="more than 50000000 measurement records"):
        from_stim(stim.Circuit("REPEAT 100000000 {\n    H 0\n    M 0\n}"))


def test_static_when_every_measurement_is_final():
    assert not from_stim(stim.Circuit("H 0\nCX 0 1\nDEPOLARIZE1(0.1) 0\nM(0.1) 0 1")).circuit.dynamic
    assert from_stim(stim.Circuit("M 0\nH 0\nM 0")).circuit.dynamic
    with pytest.raises(TypeError):
        from_stim("H 0")


def test_import_is_lazy_and_says_what_to_install():
    code = ("import sys, zel, zel.stim\n"
            "assert 'stim' not in sys.modules\n"
            "sys.modules['stim'] = None\n"
            "try:\n"
            "    zel.stim.from_stim(None)\n"
            "except ImportError as e:\n"
            "    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert "pip install stim " in out.stdout
