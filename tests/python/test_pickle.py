"""Pickling and copying circuits and states: exact round trips, worker processes, and hostile input."""
import copy
import copyreg
import math
import multiprocessing
import pickle
import random
import struct
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import _zelpy as zel
from circuits import UNITARY_KINDS, random_circuit

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
SPECIAL_ANGLES = [float("nan"), -0.0, 0.0, math.inf, -math.inf, 5e-324]


def rich_circuit(seed, n=5):
    """Every gate kind, nested blocks, probes, barriers, measures, and special angles."""
    rng = random.Random(seed)
    c = random_circuit(rng, n, 70, blocks=2, name=rng.choice(["", "r\u00e9seau"]))
    for i, angle in enumerate(SPECIAL_ANGLES):
        c.u(i % n, angle, -angle, angle)
        c.crz(i % n, (i + 1) % n, angle)
    c.append(c, list(range(n)), "self")
    c.measure(0, 3)
    c.measure_all()
    c.probe("end")
    return c


def amplitude_bytes(state):
    return np.asarray(state).tobytes()


def observed(c):
    """Everything a user can see of a circuit, as plain values."""
    return (c.name, c.n_qubits, c.n_clbits, zel.to_qasm(c), c.print(), amplitude_bytes(zel.run(c)),
            [(op.name, op.qubits, struct.pack(f"{len(op.params)}d", *op.params), op.clbit, op.label)
             for op in c])


@pytest.mark.parametrize("seed", range(4))
def test_circuit_round_trips_through_every_protocol_and_copy(seed):
    c = rich_circuit(seed)
    assert {op.name for op in c} >= {"measure", "barrier", "probe", "composite"}
    assert {op.name for op in c.decompose().decompose()} >= set(UNITARY_KINDS)
    expected = observed(c)
    copies = [pickle.loads(pickle.dumps(c, protocol=p)) for p in PROTOCOLS] + [copy.copy(c), copy.deepcopy(c)]
    for other in copies:
        assert other == c and other is not c
        assert observed(other) == expected
        assert pickle.dumps(other) == pickle.dumps(c)


def test_copies_are_independent():
    c = rich_circuit(9)
    for other in [copy.copy(c), copy.deepcopy(c), pickle.loads(pickle.dumps(c))]:
        other.h(0)
        assert other != c and len(other) == len(c) + 1


def test_state_round_trips_bit_for_bit():
    c = zel.Circuit(3)
    c.h(0)
    c.rx(1, float("nan"))
    for state in [zel.run(rich_circuit(1)), zel.run(c), zel.run(zel.Circuit(0))]:
        for other in [pickle.loads(pickle.dumps(state, protocol=p)) for p in PROTOCOLS] + [
            copy.copy(state), copy.deepcopy(state)]:
            assert amplitude_bytes(other) == amplitude_bytes(state)
            assert not np.shares_memory(np.asarray(other), np.asarray(state))


def worker_observes(c):
    return c, observed(c)


def test_circuits_travel_to_spawned_workers():
    circuits = [rich_circuit(seed, n=4) for seed in range(3)]
    with ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = list(pool.map(worker_observes, circuits))
    for c, (back, seen) in zip(circuits, results):
        assert back == c
        assert seen == observed(c)


class Forged:
    """Pickles as a zel object whose saved bytes are chosen by the test."""

    def __init__(self, cls, payload):
        self.cls, self.payload = cls, payload

    def __reduce__(self):
        return copyreg.__newobj__, (self.cls,), self.payload


def load_forged(cls, payload):
    # Below protocol 2 pickle does not insist that the object is an instance of the class it names.
    return pickle.loads(pickle.dumps(Forged(cls, payload), protocol=1))


def test_payload_is_what_the_pickle_carries():
    c = rich_circuit(2, n=3)
    assert load_forged(zel.Circuit, c.__getstate__()) == c


def check_usable(c):
    # A decoded circuit, however odd, must behave like one built by hand.
    zel.to_qasm(c)
    c.print()
    assert c == pickle.loads(pickle.dumps(c))
    if c.n_qubits <= 10:
        zel.run(c)


@pytest.mark.parametrize("cls, source", [(zel.Circuit, lambda: rich_circuit(5, n=3)),
                                         (zel.State, lambda: zel.run(rich_circuit(5, n=3)))])
def test_truncated_and_versioned_payloads_raise_value_error(cls, source):
    payload = source().__getstate__()
    # Every cut inside the header and the first records, then a sample; the C++ tests try every cut.
    cuts = set(range(min(len(payload), 200))) | set(random.Random(0).sample(range(len(payload)), min(len(payload), 300)))
    for n in sorted(cuts):
        with pytest.raises(ValueError):
            load_forged(cls, payload[:n])
    with pytest.raises(ValueError):
        load_forged(cls, payload + b"\0")
    future = payload[:4] + (3).to_bytes(4, "little") + payload[8:]
    with pytest.raises(ValueError, match="unsupported version 3"):
        load_forged(cls, future)
    with pytest.raises(TypeError):
        load_forged(cls, "text")


def test_bit_flipped_payloads_raise_value_error_or_decode_soundly():
    c = rich_circuit(6, n=3)
    payload = bytearray(c.__getstate__())
    refused = 0
    rng = random.Random(1)
    for bit in rng.sample(range(8 * len(payload)), 600):
        flipped = bytearray(payload)
        flipped[bit // 8] ^= 1 << (bit % 8)
        try:
            other = load_forged(zel.Circuit, bytes(flipped))
        except ValueError:
            refused += 1
            continue
        check_usable(other)
    assert refused > 0
    # Whole pickles cut short fail inside pickle itself, never in a crash.
    whole = pickle.dumps(c)
    for n in range(0, len(whole), 7):
        with pytest.raises((pickle.UnpicklingError, EOFError, ValueError)):
            pickle.loads(whole[:n])


def test_state_payloads_must_hold_a_power_of_two():
    payload = zel.run(zel.Circuit(2)).__getstate__()
    three = payload[:8] + (3).to_bytes(8, "little") + payload[16:16 + 48]
    with pytest.raises(ValueError, match="power of two"):
        load_forged(zel.State, three)
    with pytest.raises(ValueError):
        load_forged(zel.State, b"ZELC" + payload[4:])


def test_nesting_beyond_the_limit_is_refused_when_pickling():
    c = zel.Circuit(1)
    c.h(0)
    for level in range(1, 1002):
        outer = zel.Circuit(1, "b")
        outer.append(c, [0])
        c = outer
        if level == 1000:
            assert pickle.loads(pickle.dumps(c)) == c
    with pytest.raises(ValueError, match="nested more than 1000 levels"):
        pickle.dumps(c)
