"""States seen by numpy: zero-copy read-only views, copies, and probabilities."""
import gc
import math
import random
import struct

import numpy as np
import pytest

import _zelpy as zel
from circuits import random_circuit


def random_state(seed=3, n=7):
    return zel.run(random_circuit(random.Random(seed), n, 60, blocks=1))


def test_asarray_is_a_read_only_view_of_the_amplitudes():
    state = random_state()
    view = np.asarray(state)
    assert view.dtype == np.complex128 and view.shape == (len(state),)
    assert np.shares_memory(view, np.asarray(state))
    assert view.ctypes.data == np.asarray(state).ctypes.data
    assert not view.flags.writeable
    with pytest.raises(ValueError):
        view[0] = 1
    assert view.tolist() == list(state)
    with pytest.raises(ValueError):
        view.setflags(write=True)


def test_array_copies():
    state = random_state()
    copy = np.array(state)
    assert not np.shares_memory(copy, np.asarray(state))
    copy[0] = 5
    assert state[0] != 5
    assert copy[1:].tolist() == list(state)[1:]


def test_views_outlive_every_reference_to_their_owner():
    def views():
        state = random_state()
        probed = zel.run_with_probes(random_circuit(random.Random(4), 5, 40, blocks=1))
        expected = [list(state), list(probed.final)] + [list(s) for _, s in probed.probes]
        arrays = [np.asarray(state), np.asarray(probed.final)] + [np.asarray(s) for _, s in probed.probes]
        return arrays, expected

    arrays, expected = views()
    assert len(arrays) > 3
    gc.collect()
    for _ in range(20):  # reuse the freed memory, if any was freed
        zel.run(random_circuit(random.Random(5), 7, 30))
    for array, values in zip(arrays, expected):
        assert array.tolist() == values


def test_probabilities_use_the_samplers_squares():
    state = random_state(seed=11, n=9)
    probabilities = state.probabilities()
    assert probabilities.dtype == np.float64 and probabilities.shape == (len(state),)
    expected = [a.real * a.real + a.imag * a.imag for a in state]
    assert struct.pack(f"{len(expected)}d", *expected) == probabilities.tobytes()
    assert abs(math.fsum(probabilities) - 1.0) < 1e-12
    # A fresh array every call, not a view: changing it cannot reach the state.
    probabilities[0] = 7.0
    assert state.probabilities()[0] == expected[0]


def test_probabilities_keep_nan_and_signed_zero_arithmetic():
    c = zel.Circuit(1)
    c.rx(0, float("nan"))
    assert np.isnan(zel.run(c).probabilities()).all()
    c = zel.Circuit(1)
    c.x(0)
    c.z(0)  # amplitude 1 becomes -1; the square is +1 and index 0 keeps +0
    assert zel.run(c).probabilities().tolist() == [0.0, 1.0]
