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
