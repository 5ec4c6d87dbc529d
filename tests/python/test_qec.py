"""Detectors, observables and repeat blocks as circuit operations."""
import copy
import pickle

import numpy as np
import pytest

import zel


def _memory_round(n_data: int) -> zel.Circuit:
    """One round of a repetition code's parity checks: data 0..n-1, ancillas n..2n-2."""
    block = zel.Circuit(2 * n_data - 1)
    for k in range(n_data - 1):
        a = n_data + k
        block.cx(k, a)
        block.cx(k + 1, a)
    for k in range(n_data - 1):
        block.measure(n_data + k, k)
        block.reset(n_data + k)
    for k in range(n_data - 1):
        block.detector([-(n_data - 1) + k, -2 * (n_data - 1) + k], (float(k), 1.0))
    return block


def _unrolled(block: zel.Circuit, count: int, prefix: zel.Circuit) -> zel.Circuit:
    """The repeat written out: every round's bits after the earlier ones."""
    out = copy.copy(prefix)
    base = prefix.n_clbits
    for r in range(count):
        out.append(block, list(range(block.n_qubits)), [base + r * block.n_clbits + k for k in range(block.n_clbits)])
    return out


def _prefix(n_data: int) -> zel.Circuit:
    c = zel.Circuit(2 * n_data - 1)
    for q in range(n_data):
        c.x_error(q, 0.2)
    for k in range(n_data - 1):
        c.cx(k, n_data + k)
        c.cx(k + 1, n_data + k)
        c.measure(n_data + k, k)
        c.reset(n_data + k)
    return c


def test_annotations_keep_their_records_and_refuse_non_negative_offsets():
    c = zel.Circuit(2)
    c.measure(0, 0)
    c.measure(1, 1)
    c.detector([-1, -2], (0.5, 2.0))
    c.observable_include(3, [-2])
    det, obs = c[2], c[3]
    assert (det.name, det.records, det.params, det.qubits, det.value) == ("detector", (-1, -2), (0.5, 2.0), (), None)
    assert (obs.name, obs.records, obs.value) == ("observable_include", (-2,), 3)
    for bad in ([0], [1], [-1, 2]):
        with pytest.raises(ValueError, match="negative offsets"):
            c.detector(bad)
    with pytest.raises(ValueError, match="finite"):
        c.detector([-1], (float("nan"),))
    assert len(c) == 4  # a refused annotation leaves the circuit as it was


@pytest.mark.parametrize("count", [1, 2, 3, 7, 8])
def test_repeat_runs_as_its_rounds_written_out(count):
    n = 3
    block = _memory_round(n)
    c = _prefix(n)
    c.repeat(block, count)
    expected = _unrolled(block, count, _prefix(n))
    assert c.n_clbits == expected.n_clbits == (n - 1) * (count + 1)
    op = c[len(c) - 1]
    assert (op.label, op.value, op.body == block) == ("repeat", count, True)
    for method in ["statevector", "stabilizer"]:
        np.testing.assert_array_equal(zel.sample_many(c, 64, seed=5, method=method),
                                      zel.sample_many(expected, 64, seed=5, method=method))


def test_repeat_stays_compact_and_refuses_what_it_cannot_run():
    block = _memory_round(2)
    c = zel.Circuit(3)
    c.repeat(block, 10**4)
    # Each level halves the count, so the nesting is about log2 of it deep.
    depth, sub = 0, c[0].sub
    while sub is not None and len(sub) > 0 and sub[0].name == "composite":
        depth, sub = depth + 1, sub[0].sub
    assert depth <= 14 and c.n_clbits == 10**4
    with pytest.raises(ValueError, match="at least 1"):
        c.repeat(block, 0)
    with pytest.raises(ValueError, match="qubits"):
        zel.Circuit(2).repeat(block, 2)


def test_annotations_and_repeats_survive_pickles_copies_and_comparison():
    c = _prefix(3)
    c.repeat(_memory_round(3), 5)
    c.observable_include(0, [-1, -2])
    for other in (pickle.loads(pickle.dumps(c)), copy.copy(c), copy.deepcopy(c)):
        assert other == c
        assert other[len(other) - 2].body == _memory_round(3)
        assert other[len(other) - 1].records == (-1, -2)
    d = _prefix(3)
    d.repeat(_memory_round(3), 5)
    d.observable_include(1, [-1, -2])
    assert d != c  # the observable's index counts
    e = _prefix(3)
    e.repeat(_memory_round(3), 5)
    e.observable_include(0, [-2, -1])
    assert e != c  # and so does the order of its records, which the drawing and the text keep


def test_annotations_between_gates_leave_the_state_bit_for_bit():
    plain, annotated = zel.Circuit(2), zel.Circuit(2)
    for c in (plain, annotated):
        c.measure(1, 0)
        c.rx(0, 0.3)
        if c is annotated:
            c.detector([-1])
            c.observable_include(0, [-1])
        c.ry(0, 0.7)
        c.rz(0, 1.1)
    assert np.asarray(zel.run(annotated)).tobytes() == np.asarray(zel.run(plain)).tobytes()


@pytest.mark.parametrize("method", ["auto", "statevector", "stabilizer", "density_matrix", "mps"])
def test_every_engine_ignores_annotations(method):
    plain = zel.Circuit(2)
    plain.h(0)
    plain.cx(0, 1)
    plain.measure(0, 0)
    plain.measure(1, 1)
    annotated = zel.Circuit(2)
    annotated.h(0)
    annotated.detector([], ())
    annotated.cx(0, 1)
    annotated.measure(0, 0)
    annotated.measure(1, 1)
    annotated.detector([-1, -2])
    annotated.observable_include(0, [-1])
    np.testing.assert_array_equal(zel.sample_many(annotated, 32, seed=3, method=method),
                                  zel.sample_many(plain, 32, seed=3, method=method))


def test_annotations_are_drawn():
    c = zel.Circuit(3)
    c.measure(0, 0)
    c.detector([-1])
    c.observable_include(2, [-1])
    c.detector([-1])
    c.repeat(_memory_round(2), 4)
    text = str(c)
    assert "D0 L2 D1" in text and "repeat 4" in text


# Detector error models and detection events, against Stim where it is installed.

def _stim():
    return pytest.importorskip("stim")


_FAMILIES = ["repetition_code:memory", "surface_code:rotated_memory_x", "surface_code:rotated_memory_z",
             "surface_code:unrotated_memory_z", "color_code:memory_xyz"]
_NOISE = {
    "clifford": {"after_clifford_depolarization": 0.003},
    "data": {"before_round_data_depolarization": 0.004},
    "measure": {"before_measure_flip_probability": 0.005},
    "reset": {"after_reset_flip_probability": 0.006},
    "mix": {"after_clifford_depolarization": 0.001, "before_round_data_depolarization": 0.002,
            "before_measure_flip_probability": 0.003, "after_reset_flip_probability": 0.004},
}


def _generated(task, distance, noise, rounds=3):
    return _stim().Circuit.generated(task, distance=distance, rounds=rounds, **_NOISE[noise])


def _key(names):
    return tuple(sorted(names, key=lambda s: (s[0], int(s[1:]))))


def _stim_errors(dem):
    """Stim's mechanisms by their symptom set (pieces joined), equal sets merged as independent events."""
    out = {}
    for inst in dem.flattened():
        if inst.type != "error":
            continue
        names = [str(t) for t in inst.targets_copy() if not t.is_separator()]
        key = _key([n for n in set(names) if names.count(n) % 2])
        p = inst.args_copy()[0]
        q = out.get(key, 0.0)
        out[key] = q * (1 - p) + p * (1 - q)
    return out


@pytest.mark.parametrize("task,distance,noise", [(t, 3, n) for t in _FAMILIES for n in _NOISE] +
                         [(t, d, "mix") for t in _FAMILIES for d in (5, 7)])
def test_the_error_model_equals_stims(task, distance, noise):
    from zel.stim import from_stim

    c = _generated(task, distance, noise)
    ours = zel.detector_error_model(from_stim(c).circuit)
    theirs = c.detector_error_model()
    assert (ours.num_detectors, ours.num_observables) == (theirs.num_detectors, theirs.num_observables)
    mine = {_key(t): p for p, t, _ in ours.errors}
    assert len(mine) == len(ours.errors)  # merged already
    expected = _stim_errors(theirs)
    assert mine.keys() == expected.keys()
    assert max(abs(mine[k] - expected[k]) for k in mine) < 1e-12
    # The text reads back as the same model, coordinates included.
    again = _stim().DetectorErrorModel(str(ours))
    assert _stim_errors(again) == pytest.approx(expected, abs=1e-15)
    assert again.get_detector_coordinates() == theirs.get_detector_coordinates()


@pytest.mark.parametrize("task", _FAMILIES[:4])
def test_decomposed_errors_are_graphlike_pieces_that_matching_accepts(task):
    pymatching = pytest.importorskip("pymatching")
    from zel.stim import from_stim

    c = _generated(task, 5, "mix")
    dem = zel.detector_error_model(from_stim(c).circuit, decompose_errors=True)
    for _, targets, pieces in dem.errors:
        assert all(sum(n[0] == "D" for n in piece) <= 2 for piece in pieces)
        parity = set()
        for piece in pieces:
            parity ^= set(piece)
        assert _key(parity) == _key(targets)
    pymatching.Matching.from_detector_error_model(_stim().DetectorErrorModel(str(dem)))
    check, observables, priors = dem.check_matrix()
    assert check.shape == (dem.num_detectors, len(priors)) and observables.shape == (1, len(priors))
    assert (np.asarray(check.sum(axis=0)) <= 2).all()
    pymatching.Matching.from_check_matrix(check, weights=np.log((1 - priors) / priors), faults_matrix=observables)


@pytest.mark.parametrize("distance,p", [(3, 0.005), (5, 0.005)])
def test_logical_error_rates_through_our_model_match_stims(distance, p):
    pymatching = pytest.importorskip("pymatching")
    stim = _stim()
    from zel.stim import from_stim

    c = stim.Circuit.generated("surface_code:rotated_memory_z", distance=distance, rounds=distance,
                               after_clifford_depolarization=p, before_round_data_depolarization=p,
                               before_measure_flip_probability=p, after_reset_flip_probability=p)
    circuit = from_stim(c).circuit
    shots = 10**5
    det, obs = zel.sample_detectors(circuit, shots, seed=7)
    ours = zel.detector_error_model(circuit, decompose_errors=True)
    check, observables, priors = ours.check_matrix()
    by_matrix = pymatching.Matching.from_check_matrix(check, weights=np.log((1 - priors) / priors),
                                                      faults_matrix=observables)
    by_stim = pymatching.Matching.from_detector_error_model(c.detector_error_model(decompose_errors=True))
    rate_ours = np.any(by_matrix.decode_batch(det) != obs, axis=1).mean()
    rate_stim = np.any(by_stim.decode_batch(det) != obs, axis=1).mean()
    sdet, sobs = c.compile_detector_sampler(seed=7).sample(shots, separate_observables=True)
    rate_stim_samples = np.any(by_stim.decode_batch(sdet) != sobs, axis=1).mean()
    sigma = np.sqrt(rate_stim * (1 - rate_stim) / shots)
    assert rate_stim > 0.002  # enough failures to compare
    assert abs(rate_ours - rate_stim) < 3 * sigma  # the same shots, decoded through either model
    assert abs(rate_stim - rate_stim_samples) < 6 * sigma  # our shots against Stim's


def test_detection_events_match_stims_in_distribution_and_layout():
    from zel.stim import from_stim

    c = _generated("surface_code:rotated_memory_x", 3, "mix", rounds=4)
    circuit = from_stim(c).circuit
    shots = 40000
    det, obs = zel.sample_detectors(circuit, shots, seed=3)
    assert det.dtype == np.uint8 and det.shape == (shots, c.num_detectors) and obs.shape == (shots, 1)
    ref_det, ref_obs = c.compile_detector_sampler(seed=3).sample(shots, separate_observables=True)
    for ours, theirs in ((det, ref_det), (obs, ref_obs)):
        p = theirs.mean(axis=0)
        assert (np.abs(ours.mean(axis=0) - p) < 5 * np.sqrt(p * (1 - p) / shots) + 1e-3).all()
    packed, packed_obs = zel.sample_detectors(circuit, 100, seed=3, bit_packed=True)
    np.testing.assert_array_equal(packed, np.packbits(det[:100], axis=1, bitorder="little"))
    np.testing.assert_array_equal(packed_obs, np.packbits(obs[:100], axis=1, bitorder="little"))
    together = zel.sample_detectors(circuit, 100, seed=3, separate_observables=False, bit_packed=True)
    np.testing.assert_array_equal(
        together, np.packbits(np.concatenate([det[:100], obs[:100]], axis=1), axis=1, bitorder="little"))
    np.testing.assert_array_equal(zel.sample_detectors(circuit, 100, seed=3, separate_observables=False),
                                  np.concatenate([det[:100], obs[:100]], axis=1))


def _noisy_memory(n_data: int, rounds: int, repeat: bool) -> zel.Circuit:
    block = zel.Circuit(2 * n_data - 1)
    for q in range(n_data):
        block.depolarize1(q, 0.02)
    for k in range(n_data - 1):
        block.cx(k, n_data + k)
        block.cx(k + 1, n_data + k)
    for k in range(n_data - 1):
        block.measure(n_data + k, k, flip=0.01)
        block.reset(n_data + k)
    for k in range(n_data - 1):
        block.detector([-(n_data - 1) + k, -2 * (n_data - 1) + k], (float(k),))
    c = _prefix(n_data)
    if repeat:
        c.repeat(block, rounds)
    else:
        c = _unrolled(block, rounds, c)
    for q in range(n_data):
        c.measure(q, c.n_clbits)
    for k in range(n_data - 1):
        c.detector([-n_data + k, -n_data + k + 1, -n_data - (n_data - 1) + k])
    c.observable_include(0, [-1])
    return c


def test_a_repeat_samples_and_models_as_its_rounds_written_out():
    compact, written = _noisy_memory(3, 9, True), _noisy_memory(3, 9, False)
    for packed in (False, True):
        for a, b in zip(zel.sample_detectors(compact, 3000, seed=11, bit_packed=packed),
                        zel.sample_detectors(written, 3000, seed=11, bit_packed=packed)):
            np.testing.assert_array_equal(a, b)
    assert str(zel.detector_error_model(compact)) == str(zel.detector_error_model(written))
    # A hundred thousand rounds stay a few records deep: the model walks them, never unrolls them.
    big = _noisy_memory(3, 10**5, True)
    assert big.n_clbits == 2 * (10**5 + 1) + 3
    assert zel.detector_error_model(big).num_detectors == 2 * 10**5 + 2


def test_what_has_no_error_model_or_frames_is_refused_by_name():
    c = zel.Circuit(1)
    c.h(0)
    c.measure(0, 0)
    c.detector([-1])
    with pytest.raises(ValueError, match="detector D0 is not deterministic"):
        zel.detector_error_model(c)
    early = zel.Circuit(1)
    early.measure(0, 0)
    early.detector([-2])
    for call in (zel.detector_error_model, lambda c: zel.sample_detectors(c, 1)):
        with pytest.raises(ValueError, match="before the circuit's first measurement"):
            call(early)
    t = zel.Circuit(1)
    t.t(0)
    t.measure(0, 0)
    with pytest.raises(ValueError, match="sample_detectors: t cannot run on Pauli frames"):
        zel.sample_detectors(t, 1)
    with pytest.raises(ValueError, match="t is not a Clifford gate"):
        zel.detector_error_model(t)


def test_frames_sample_static_clifford_circuits_on_request():
    c = zel.Circuit(3)
    c.h(0)
    c.cx(0, 1)
    c.sx(2)
    c.x_error(1, 0.25)
    c.measure_all()
    rows = zel.sample_many(c, 20000, seed=4, method="frames")
    assert abs(rows[:, 0].mean() - 0.5) < 0.02 and abs(rows[:, 2].mean() - 0.5) < 0.02
    assert abs((rows[:, 0] != rows[:, 1]).mean() - 0.25) < 0.02
    np.testing.assert_array_equal(zel.sample_many(c, 50, seed=4, method="frames", bit_packed=True),
                                  np.packbits(rows[:50], axis=1, bitorder="little"))
    np.testing.assert_array_equal(zel.sample_many(c, 50, seed=4, bit_packed=True),
                                  np.packbits(zel.sample_many(c, 50, seed=4), axis=1, bitorder="little"))
    reused = zel.Circuit(1)
    reused.h(0)
    reused.measure(0, 0)
    reused.h(0)
    reused.measure(0, 1)
    with pytest.raises(ValueError, match="uses a qubit after measuring it"):
        zel.sample_many(reused, 1, method="frames")
    t = zel.Circuit(1)
    t.t(0)
    t.measure(0, 0)
    with pytest.raises(ValueError, match='method="frames" needs a Clifford circuit'):
        zel.sample_many(t, 1, method="frames")


def test_more_shots_than_memory_holds_is_an_error_not_a_crash():
    import subprocess
    import sys

    # Eight detectors a row at 2^61 shots is 2^64 bytes, which wraps to none at all.
    code = ("import zel\nc = zel.Circuit(1)\nc.x_error(0, 0.5)\nc.measure(0, 0)\nfor _ in range(8):\n    c.detector([-1])\n"
            "try:\n    zel.sample_detectors(c, 2**61)\nexcept (MemoryError, ValueError) as e:\n    print(type(e).__name__)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and result.stdout.strip() in ("MemoryError", "ValueError"), result.stderr


def test_a_record_controlled_pauli_follows_its_record_on_the_frames():
    # q1 copies q0's random outcome through the correction, so their parity is fixed; noise after the
    # correction is all the detector sees, and noise before it is carried along.
    c = zel.Circuit(2, dynamic=True)
    flip = zel.Circuit(1)
    flip.x(0)
    c.h(0)
    c.x_error(0, 0.3)
    c.measure(0, 0)
    c.if_test([0], 1, flip, [1])
    c.x_error(1, 0.1)
    c.measure(1, 1)
    c.detector([-1, -2])
    det, _ = zel.sample_detectors(c, 20000, seed=9)
    assert abs(det.mean() - 0.1) < 0.01
    with pytest.raises(ValueError, match="if_test"):
        zel.detector_error_model(c)
