"""Pickling and copying circuits and states: exact round trips, worker processes, and hostile input."""
import copy
import copyreg
import math
import multiprocessing
import os
import pathlib
import pickle
import random
import struct
import subprocess
import sys
import textwrap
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


def qasm_or_refusal(c):
    # A measurement inside a block has no OpenQASM text; the refusal names it, which is as telling.
    try:
        return zel.to_qasm(c)
    except ValueError as error:
        return str(error)


def observed(c):
    """Everything a user can see of a circuit, as plain values."""
    return (c.name, c.n_qubits, c.n_clbits, qasm_or_refusal(c), c.print(), amplitude_bytes(zel.run(c)),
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
    # A decoded circuit, however odd, must behave like one built by hand. A flipped bit may make an angle
    # NaN, which has no text.
    try:
        zel.to_qasm(c)
    except ValueError as error:
        assert str(error).startswith("to_qasm: a NaN angle"), error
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
    future = payload[:4] + (99).to_bytes(4, "little") + payload[8:]
    with pytest.raises(ValueError, match="unsupported version 99"):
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


# ---- objects whose value was never built --------------------------------------------------------

UNBUILT_USES = {
    "State": ["str(obj)", "len(obj)", "obj[0]", "list(obj)", "obj.probabilities()", "pickle.dumps(obj)",
              "copy.copy(obj)", "zel.expval(obj, 'Z')", "zel.measure(obj, 0)"],
    "Circuit": ["str(obj)", "len(obj)", "obj[0]", "obj.h(0)", "obj.n_qubits", "pickle.dumps(obj)",
                "obj == zel.Circuit(1)", "zel.Circuit(1) == obj", "zel.run(obj)", "zel.to_qasm(obj)",
                "zel.Circuit(1).append(obj, [0])", "copy.deepcopy(obj)"],
    "ProbeRun": ["obj.final", "obj.probes"],
    "SingleState": ["str(obj)", "len(obj)", "obj[0]", "obj.probabilities()", "zel.expval(obj, 'Z')",
                    "zel.measure(obj, 0)"],
    "SingleProbeRun": ["obj.final", "obj.probes"],
    "Operation": ["obj.name", "obj.qubits", "obj.sub", "repr(obj)", "obj == obj"],
    "DensityMatrix": ["repr(obj)", "obj.n_qubits", "memoryview(obj)", "obj.probabilities()", "obj.expval('Z')",
                      "pickle.dumps(obj)", "copy.copy(obj)"],
    "Hamiltonian": ["repr(obj)", "len(obj)", "list(obj)", "obj == obj", "obj + obj", "2.0 * obj", "-obj",
                    "pickle.dumps(obj)", "zel.expval(zel.Circuit(1), obj)", "zel.expval(zel.run(zel.Circuit(1)), obj)",
                    "zel.gradient(zel.Circuit(1), obj, [])", "zel.Hamiltonian([(1.0, 'Z')]) + obj"],
    "ParameterExpression": ["repr(obj)", "str(obj)", "hash(obj)", "obj.parameters", "obj + 1.0", "2.0 * obj",
                            "obj == obj", "pickle.dumps(obj)", "zel.Parameter('t') + obj", "zel.Circuit(1).rx(0, obj)",
                            "zel.Circuit(1).bind({obj: 1.0})"],
    "Parameter": ["repr(obj)", "str(obj)", "hash(obj)", "obj.name", "obj.parameters", "-obj", "pickle.dumps(obj)",
                  "zel.Parameter('t') * 2 + obj", "zel.Circuit(1).rx(0, obj)", "zel.Circuit(1).bind({obj: 1.0})"],
}
if hasattr(zel, "DistributedState"):
    UNBUILT_USES["DistributedState"] = ["repr(obj)", "len(obj)", "obj.n_qubits", "obj.amplitudes"]

# What pickle.dumps(..., protocol=2) of one value of the class gives, for the stream cut before BUILD.
PICKLED_EXAMPLES = {
    "State": "zel.run(zel.Circuit(1))",
    "Circuit": "zel.Circuit(1)",
    "DensityMatrix": "zel.run(zel.Circuit(1), method='density_matrix')",
    "Hamiltonian": "zel.Hamiltonian([(0.5, 'Z0')])",
    "ParameterExpression": "zel.Parameter('t') * 2 + 1",
    "Parameter": "zel.Parameter('t')",
}

UNBUILT_CHILD = textwrap.dedent(
    """
    import copy, copyreg, pickle, sys
    import numpy as np
    import _zelpy as zel

    cls = getattr(zel, sys.argv[1])
    makers = [lambda: cls.__new__(cls), lambda: copyreg.__newobj__(cls)]
    if sys.argv[2]:
        whole = pickle.dumps(eval(sys.argv[2]), 2)
        assert whole.endswith(b"b."), whole[-4:]  # BUILD, then STOP
        makers.append(lambda: pickle.loads(whole[:-2] + b"0."))  # BUILD removed: the state is popped
    for make in makers:
        for use in sys.argv[3:]:
            obj = make()
            try:
                eval(use)
            except (TypeError, BufferError) as error:
                # The buffer protocol reports its failure as BufferError, from the TypeError.
                assert "holds no value" in f"{error} {error.__cause__}", (use, error)
            else:
                raise AssertionError(f"{use} did not raise TypeError")
            print("ok", use, flush=True)
    """
)


@pytest.mark.parametrize("name", sorted(UNBUILT_USES))
def test_objects_never_built_raise_type_error_on_every_use(name):
    # A crash takes the child down, not the test run.
    result = subprocess.run([sys.executable, "-c", UNBUILT_CHILD, name, PICKLED_EXAMPLES.get(name, ""),
                             *UNBUILT_USES[name]], capture_output=True,
                            text=True, timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, f"status {result.returncode}\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}"


MEMBERS_CHILD = textwrap.dedent(
    """
    import sys
    import _zelpy as zel

    cls = getattr(zel, sys.argv[1])
    # The calls that build a value, what every Python object has, and the release of a view that only
    # __buffer__ hands out.
    skipped = {"__new__", "__init__", "__setstate__", "__doc__", "__module__", "__dict__", "__weakref__",
               "_pybind11_conduit_v1_", "__release_buffer__"}
    members = {name: member for klass in reversed(cls.__mro__) if klass.__module__ == "_zelpy"
               for name, member in vars(klass).items() if name not in skipped}
    for name, member in sorted(members.items()):
        if isinstance(member, staticmethod) or member is None:  # None: the class is unhashable
            continue
        obj = cls.__new__(cls)
        reached = False
        # The object itself is converted first, so a call of the right arity stops there whatever
        # the other arguments are.
        for arguments in [(), (obj,), (0,), (0, 0), (0, 0, 0), (0, 0, 0, 0), (0,) * 5, (0,) * 8]:
            try:
                if isinstance(member, property):
                    if arguments:
                        break
                    result = getattr(obj, name)
                else:
                    result = getattr(obj, name)(*arguments)
            except (TypeError, BufferError) as error:
                if "holds no value" in f"{error} {error.__cause__}":
                    reached = True
                    break
                # A call of another arity, or an argument of the wrong type for a slot: try the next.
            else:
                # An operator that takes none of these arguments hands the call back to Python.
                assert result is NotImplemented, f"{name}{arguments} did not raise"
        assert reached, f"no call of {name} reached the object"
        print("ok", name, flush=True)
    """
)


@pytest.mark.parametrize("name", sorted(UNBUILT_USES))
def test_every_member_of_an_object_never_built_raises_type_error(name):
    result = subprocess.run([sys.executable, "-c", MEMBERS_CHILD, name], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, f"status {result.returncode}\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}"


PROTOCOLS_CHILD = textwrap.dedent(
    """
    import copy, pickle
    import numpy as np
    import _zelpy as zel
    from zel import NoiseModel

    t = zel.Parameter("t")
    circuit = zel.Circuit(2, "c")
    circuit.rx(0, t * 2 + 1)
    circuit.cx(0, 1)
    noisy = zel.Circuit(1)
    noisy.h(0)
    noisy.x_error(0, 0.25)
    examples = {
        zel.Circuit: circuit,
        zel.State: zel.run(circuit.bind([0.3])),
        zel.DensityMatrix: zel.run(noisy, method="density_matrix"),
        zel.Hamiltonian: zel.Hamiltonian([(0.5, "Z0 Z1"), (float("nan"), "XY"), (-0.0, "I")]),
        zel.ParameterExpression: -(t / 3) + zel.Parameter("phi") - 0.25,
        zel.Parameter: t,
        zel.MPS: zel.run(circuit.bind([0.3]), method="mps"),
    }
    picklable = {cls for cls in vars(zel).values() if isinstance(cls, type) and "__getstate__" in vars(cls)}
    assert picklable == set(examples), picklable ^ set(examples)

    def same(a, b):
        if isinstance(a, (zel.State, zel.DensityMatrix)):
            return np.asarray(a).tobytes() == np.asarray(b).tobytes()
        if isinstance(a, zel.MPS):
            return a.__getstate__() == b.__getstate__()
        return a == b

    for cls, value in examples.items():
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(value, protocol=protocol))
            assert type(back) is cls and same(back, value), (cls, protocol)
        for back in (copy.copy(value), copy.deepcopy(value)):
            assert type(back) is cls and same(back, value), cls
        print("ok", cls.__name__, flush=True)
    model = NoiseModel(after_1q=0.01, before_measure=0.02)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        bound = circuit.bind([0.5])
        assert pickle.loads(pickle.dumps(model, protocol=protocol)).apply(bound) == model.apply(bound)
    """
)


def test_every_picklable_class_round_trips_through_every_protocol():
    # Protocols 0 and 1 once aborted the process, hence the child.
    result = subprocess.run([sys.executable, "-c", PROTOCOLS_CHILD], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, f"status {result.returncode}\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}"


def test_parameters_and_hamiltonians_pickled_by_older_builds_still_load():
    # Written with protocol 5 by the build whose pickling of these classes was the binding library's own.
    t = zel.Parameter("t")
    old = {
        b'\x80\x05\x95"\x00\x00\x00\x00\x00\x00\x00\x8c\x06_zelpy\x94\x8c\tParameter\x94\x93\x94)\x81\x94\x8c\x01t'
        b'\x94\x85\x94b.': t,
        b'\x80\x05\x95~\x00\x00\x00\x00\x00\x00\x00\x8c\x06_zelpy\x94\x8c\x13ParameterExpression\x94\x93\x94)\x81\x94]'
        b'\x94\x8c\x01t\x94a]\x94(K\x00G\x00\x00\x00\x00\x00\x00\x00\x00K\x00\x87\x94K\x01G@\x00\x00\x00\x00\x00\x00'
        b'\x00K\x00\x87\x94K\x04G\x00\x00\x00\x00\x00\x00\x00\x00K\x00\x87\x94K\x01G?\xf0\x00\x00\x00\x00\x00\x00K'
        b'\x00\x87\x94K\x02G\x00\x00\x00\x00\x00\x00\x00\x00K\x00\x87\x94e\x86\x94b.': t * 2 + 1,
        b'\x80\x05\x95E\x00\x00\x00\x00\x00\x00\x00\x8c\x06_zelpy\x94\x8c\x0bHamiltonian\x94\x93\x94)\x81\x94]\x94(G?'
        b'\xe0\x00\x00\x00\x00\x00\x00\x8c\x05Z0 Z1\x94\x86\x94G\xbf\xf0\x00\x00\x00\x00\x00\x00\x8c\x02XY\x94\x86\x94'
        b'eb.': zel.Hamiltonian([(0.5, "Z0 Z1"), (-1.0, "XY")]),
    }
    for data, value in old.items():
        back = pickle.loads(data)
        assert type(back) is type(value) and back == value
        assert pickle.dumps(back, protocol=5) == data


@pytest.mark.parametrize("cls, state, match", [
    (zel.Parameter, ("",), "must not be empty"),
    (zel.Parameter, ("a\0b",), "NUL"),
    (zel.Parameter, (b"t",), "one name"),
    (zel.Parameter, ("t", "u"), "one name"),
    (zel.ParameterExpression, ([""], [(0, 0.0, 0)]), "must not be empty"),
    (zel.ParameterExpression, (["a\0b"], [(0, 0.0, 0)]), "NUL"),
    (zel.ParameterExpression, (["t", "t"], [(0, 0.0, 0), (0, 0.0, 1), (2, 0.0, 0)]), "malformed"),
    (zel.ParameterExpression, (["t", "u"], [(0, 0.0, 0)]), "malformed"),
    (zel.ParameterExpression, (["t"], [(0, 0.0, 1)]), "malformed"),
    (zel.ParameterExpression, (["t"], [(9, 0.0, 0)]), "malformed"),
    (zel.ParameterExpression, (["t"], [("x", 0.0, 0)]), "malformed"),
    (zel.ParameterExpression, ([1], [(0, 0.0, 0)]), "malformed"),
    (zel.ParameterExpression, (["t"],), "malformed"),
    (zel.ParameterExpression, (["t"], []), "malformed"),
    (zel.Hamiltonian, [(1.0, 5)], "must be a str, not int 5"),
    (zel.Hamiltonian, [("x", "Z")], "must be a float, not str 'x'"),
])
def test_saved_states_that_no_program_could_make_are_refused(cls, state, match):
    # As a pickle stream would deliver them: to an object made by __new__.
    with pytest.raises((ValueError, TypeError), match=match):
        cls.__new__(cls).__setstate__(state)


def test_a_value_is_built_once_and_never_replaced():
    c = zel.Circuit(2, "kept")
    c.h(0)
    state = zel.run(c)
    view = np.asarray(state)
    before = view.tobytes()
    other_circuit, other_state = zel.Circuit(3).__getstate__(), zel.run(zel.Circuit(3)).__getstate__()
    probed = zel.run_with_probes(c)  # its states are views into it, owned by the ProbeRun
    for call in (lambda: c.__setstate__(other_circuit), lambda: c.__init__(5, "other"),
                 lambda: state.__setstate__(other_state), lambda: probed.final.__setstate__(other_state)):
        with pytest.raises(TypeError, match="cannot replace the value"):
            call()
    assert (c.n_qubits, c.name, len(c)) == (2, "kept", 1)
    assert view.tobytes() == before and len(state) == 4
    # The one building step an object made by __new__ may take.
    fresh = zel.Circuit.__new__(zel.Circuit)
    fresh.__setstate__(c.__getstate__())
    assert fresh == c
    fresh.x(1)
    with pytest.raises(TypeError, match="needs a _zelpy.Circuit"):
        zel.Circuit.__setstate__(zel.State.__new__(zel.State), other_circuit)


# ---- sharing and older byte forms ---------------------------------------------------------------

def test_pickles_written_by_older_builds_still_load():
    # Written by the build before byte form version 2 (every snapshot stored whole).
    old = (pathlib.Path(__file__).parent / "data" / "circuit-v1.pickle").read_bytes()
    c = zel.Circuit(3, "old")
    c.h(0); c.cx(0, 1); c.rz(2, -0.0); c.u(1, float("nan"), 0.5, -1.5)
    inner = zel.Circuit(2, "inner"); inner.cp(0, 1, 0.25); inner.measure(1, 4)
    c.append(inner, [2, 0])
    for _ in range(3):
        c.append(c, [1, 2, 0])
    c.barrier("b"); c.probe("p"); c.measure(2, 1)
    back = pickle.loads(old)
    assert back == c and observed(back) == observed(c)
    assert pickle.loads(pickle.dumps(back)) == c
    back.h(2)
    assert len(back) == len(c) + 1


def test_self_appended_circuits_pickle_to_their_distinct_structure():
    c = zel.Circuit(2)
    for i in range(100_000):
        c.rz(i % 2, i)
    alone = len(pickle.dumps(c))
    for _ in range(100):
        c.append(c, [1, 0])
    data = pickle.dumps(c)
    # 100 copies of the gates would be 100 times as large; each append adds one record and one snapshot.
    assert len(data) < alone + 100 * 200, (len(data), alone)
    back = pickle.loads(data)
    assert back == c and pickle.dumps(back) == data
