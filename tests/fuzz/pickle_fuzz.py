#!/usr/bin/env python3
"""Mutation fuzzer for every pickle stream and byte form of the library's values.

Builds seed values (circuits with every gate kind, nested and self-appended blocks, special angles, noise,
conditions and parameters; states; density matrices; Hamiltonians; parameters and expressions), pickles
them under every protocol, and mutates the whole pickle stream, the byte form alone (the payload
__setstate__ reads, in the current and the older version), or the tuple state of the values that pickle
as one. A worker process loads each mutant; whatever loads must behave: compare, pickle again, write,
draw and, when small, run. An input that kills the worker, stops it answering, or raises an exception
that tests/fuzz/refusals.py does not list for the operation is saved in the findings folder with a note.
The saved findings in tests/fuzz/corpus/pickle/ are tried first, unmutated.

Each input is two bytes of form (P: pickle stream, B: byte form, T: tuple state; then the class: c
Circuit, s State, d DensityMatrix, h Hamiltonian, p Parameter, e ParameterExpression) and the body.

    python tests/fuzz/pickle_fuzz.py --seed 1 --cases 100000 # a fixed list of inputs, as the test command runs
    python tests/fuzz/pickle_fuzz.py --seconds 3600          # a random search
    python tests/fuzz/pickle_fuzz.py --replay build/fuzz/pickle-crashes/*.bin
"""
import copyreg
import math
import pathlib
import pickle
import sys
import traceback

import harness
from refusals import is_known_fault, is_refusal

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_CRASHES = ROOT / "build" / "fuzz" / "pickle-crashes"
SAVED = ROOT / "tests" / "fuzz" / "corpus" / "pickle"
RUN_QUBITS = 10
CLASSES = {b"c": "Circuit", b"s": "State", b"d": "DensityMatrix", b"h": "Hamiltonian", b"p": "Parameter",
           b"e": "ParameterExpression"}
FORMS = {b"P": "pickle", b"B": "bytes", b"T": "state"}
# Protocols the seeds of each class are pickled under.
PROTOCOLS = {code: range(pickle.HIGHEST_PROTOCOL + 1) for code in CLASSES}


def form(data):
    return f"{CLASSES.get(data[1:2], '?')} {FORMS.get(data[:1], '?')}"


# ---------------------------------------------------------------- worker side

class Forged:
    """Pickles as a zel object with a chosen state (below protocol 2 pickle does not check it)."""

    def __init__(self, cls, state):
        self.cls, self.state = cls, state

    def __reduce__(self):
        return copyreg.__newobj__, (self.cls,), self.state


def same_pickle(obj, key):
    for protocol in PROTOCOLS[key]:
        again = pickle.loads(pickle.dumps(obj, protocol=protocol))
        # repr: a NaN coefficient is kept, and NaN != NaN
        assert type(again) is type(obj) and repr(again.__getstate__()) == repr(obj.__getstate__()), protocol


def exercise(zel, obj):
    if isinstance(obj, zel.Circuit):
        assert obj == pickle.loads(pickle.dumps(obj))
        obj.decompose()
        try:
            zel.to_qasm(obj)
        except Exception as error:
            # What the language cannot say (a measure inside a gate, a noise channel) is refused.
            if is_known_fault(error, "to_qasm"):
                return harness.KNOWN
            if not is_refusal(error, "to_qasm"):
                raise
        if obj.n_qubits <= 64:
            try:
                str(obj)
            except UnicodeDecodeError:
                pass
        if obj.n_qubits <= RUN_QUBITS and len(obj) < 5000:
            try:
                zel.run(obj)
                if 0 < obj.n_clbits <= 4096:
                    zel.sample(obj, seed=1)
            except Exception as error:
                if is_known_fault(error, "run"):
                    return harness.KNOWN
                if not is_refusal(error, "run"):
                    raise
    elif isinstance(obj, zel.State):
        assert pickle.loads(pickle.dumps(obj)).__getstate__() == obj.__getstate__()
        if len(obj) <= 1 << 12:
            str(obj)
            obj.probabilities()
    elif isinstance(obj, zel.DensityMatrix):
        assert pickle.loads(pickle.dumps(obj)).__getstate__() == obj.__getstate__()
        repr(obj)
        if obj.n_qubits <= 6:
            obj.probabilities()
    elif isinstance(obj, zel.Hamiltonian):
        same_pickle(obj, b"h")
        repr(obj)
        list(obj)
        obj + obj
    elif isinstance(obj, zel.ParameterExpression):
        same_pickle(obj, b"p" if isinstance(obj, zel.Parameter) else b"e")
        repr(obj)
        hash(obj)
        names = [p.name for p in obj.parameters]
        if len(set(names)) != len(names):
            return harness.KNOWN  # __setstate__ accepts a name twice (reported beside the fix of empty names)
        circuit = zel.Circuit(1)
        circuit.rx(0, obj * 2 - 1)
        assert circuit.parameters == obj.parameters
        zel.run(circuit.bind({name: 0.5 for name in names}))
    return None


def load(zel, data):
    kind, cls, body = data[:1], data[1:2], data[2:]
    if kind == b"P":
        return pickle.loads(body)
    target = getattr(zel, CLASSES[cls])
    state = body if kind == b"B" else pickle.loads(body)
    return pickle.loads(pickle.dumps(Forged(target, state), protocol=1))


def check_case(zel, data):
    operation = "setstate" if data[:1] == b"B" or data[1:2] in b"csd" else "setstate tuple"
    try:
        obj = load(zel, data)
    except Exception as error:
        if is_refusal(error, operation):
            return harness.REFUSED
        # A mutated opcode stream makes pickle itself raise all kinds of errors; there only an error of
        # the interpreter's machinery or a runtime error of the library is a fault.
        faulty = isinstance(error, SystemError) or isinstance(error, RuntimeError) and not isinstance(
            error, RecursionError)
        if data[:1] == b"P" and not faulty:
            return harness.REFUSED
        if is_known_fault(error, operation):
            return harness.KNOWN
        return traceback.format_exc()
    if obj is harness.KNOWN:
        return obj
    try:
        return exercise(zel, obj)
    except Exception as error:
        # An object left without its value (its state was never applied) must say so, not crash.
        if is_refusal(error, "unbuilt"):
            return harness.REFUSED
        if is_known_fault(error, "use"):
            return harness.KNOWN
        return traceback.format_exc()


# ---------------------------------------------------------------- parent side

def seed_values(zel):
    """(class code, value) pairs that between them reach every field of every form."""
    inner = zel.Circuit(2, "inner")
    inner.cp(0, 1, 0.25)
    inner.measure(1, 4)
    c = zel.Circuit(3, "r\u00e9seau")
    c.h(0)
    c.cx(0, 1)
    c.u(1, float("nan"), -0.0, float("inf"))
    c.crz(2, 0, 1e-300)
    c.append(inner, [2, 0])
    for _ in range(4):
        c.append(c, [1, 2, 0])
    c.barrier("b")
    c.barrier([2, 0])
    c.probe("p")
    c.measure(2, 1)
    small = zel.Circuit(1)
    small.x(0)
    noisy = zel.Circuit(3)
    noisy.h(0)
    noisy.x_error(2, 0.125)
    noisy.depolarize2(0, 1, 0.01)
    noisy.amplitude_damp(1, 0.5)
    noisy.kraus([0], [[[1, 0], [0, 0.6]], [[0, 0.8], [0, 0]]])
    noisy.measure(0, 0, flip=0.25)
    body = zel.Circuit(1)
    body.x(0)
    dynamic = zel.Circuit(2, dynamic=True)
    dynamic.h(0)
    dynamic.measure(0, 0)
    dynamic.if_test([0], 1, body, [1], "fix")
    dynamic.reset(0)
    dynamic.append(inner, [1, 0], [2, 3, 4, 5, 1], "mapped")
    t, u = zel.Parameter("t"), zel.Parameter("\u03b8")
    symbolic = zel.Circuit(2)
    symbolic.rx(0, t)
    symbolic.crz(0, 1, -(t * 2 - u) / 3 + 0.5)
    symbolic.unitary([[0, 1], [1, 0]], [1])
    circuits = [c, small, zel.Circuit(0), c.decompose(), noisy, dynamic, symbolic]
    mixed = zel.Circuit(2)
    mixed.h(0)
    mixed.depolarize1(0, 0.2)
    mixed.cx(0, 1)
    values = [(b"c", circuit) for circuit in circuits]
    values += [(b"s", zel.run(small)), (b"s", zel.run(c))]
    values += [(b"d", zel.run(mixed, method="density_matrix")), (b"d", zel.run(zel.Circuit(0), method="density_matrix"))]
    values += [(b"h", zel.Hamiltonian([(0.5, "XZ"), (-1.0, "YY"), (float("inf"), "II")])),
               (b"h", zel.Hamiltonian({"Z0 Z3": 1.5})), (b"h", zel.Hamiltonian([]))]
    values += [(b"p", t), (b"p", u), (b"e", t * 2 - u), (b"e", -(t / 3) + 0.5)]
    return values


def seeds():
    """(form, body, tuple state or None): the unmutated inputs, and the pool mutants come from."""
    import zel as _package  # noqa: F401  (loads the extension as users get it)
    import _zelpy as zel

    result = []
    for code, value in seed_values(zel):
        for protocol in PROTOCOLS[code]:
            result.append((b"P" + code, pickle.dumps(value, protocol=protocol), None))
        state = value.__getstate__()
        if isinstance(state, bytes):
            result.append((b"B" + code, state, None))
        else:
            result.append((b"T" + code, pickle.dumps(state, protocol=4), state))
    old = ROOT / "tests" / "python" / "data" / "circuit-v1.pickle"
    result.append((b"Pc", old.read_bytes(), None))
    result.append((b"Bc", pickle.loads(old.read_bytes()).__getstate__(), None))
    return result


INTERESTING = [0, 1, 2, 3, 7, 8, 26, 255, 2**31, 2**32 - 1, 2**63, 2**64 - 1]
ODD_VALUES = [0, -1, 1, 7, 2**31, 2**32, 2**63, 2**64, -2**63, 0.0, -0.0, float("nan"), float("inf"), 1e308,
              "", "\x00", "t", "\u03b8", "\ud800", "Z", "XYZ", "Z0 Z1", "Q9", b"", b"\xff", None, True, (), [], {},
              ((1.0, "Z"),), [(0, 0.0, 0)]]


def mutate_bytes(rng, kind, data, pool):
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 3, 6])):
        if not data:
            break
        pos = rng.randrange(len(data))
        op = rng.random()
        if op < 0.3:
            data[pos] ^= 1 << rng.randrange(8)
        elif op < 0.5 and pos + 8 <= len(data):
            width = rng.choice([4, 8]) if kind != b"P" else rng.choice([1, 4])
            value = rng.choice(INTERESTING) % (1 << (8 * width))
            data[pos:pos + width] = value.to_bytes(width, "little")
        elif op < 0.65:
            del data[pos:pos + rng.randint(1, 16)]
        elif op < 0.8:
            end = min(len(data), pos + rng.randint(1, 64))
            data[pos:pos] = data[pos:end] * rng.randint(1, 3)
        elif op < 0.9:
            data[pos] = rng.randrange(256)
        else:
            other = rng.choice(pool)[1]
            data[pos:] = other[rng.randrange(len(other) + 1):]
    return bytes(data)


def mutate_state(rng, state):
    """A copy of a tuple state with a leaf replaced, a sequence cut or grown, or a level wrapped."""
    def walk(value, depth):
        if isinstance(value, (list, tuple)) and value and rng.random() < 0.8:
            items = list(value)
            i = rng.randrange(len(items))
            op = rng.random()
            if op < 0.6:
                items[i] = walk(items[i], depth + 1)
            elif op < 0.75:
                del items[i]
            elif op < 0.9:
                items.insert(i, items[i] if rng.random() < 0.5 else rng.choice(ODD_VALUES))
            else:
                items = items * rng.randint(2, 40)
            return type(value)(items)
        if isinstance(value, float) and rng.random() < 0.5:
            return rng.choice([math.nextafter(value, math.inf), -value, value * 2**60])
        return rng.choice(ODD_VALUES) if rng.random() < 0.9 else [value]
    for _ in range(rng.choice([1, 1, 2, 3])):
        state = walk(state, 0)
    return state


def mutate(rng, pool):
    forms = sorted({kind for kind, _, _ in pool})
    kind = rng.choice(forms)  # every form as often, whatever its count of seeds
    form_pool = [entry for entry in pool if entry[0] == kind]
    _, body, state = rng.choice(form_pool)
    if state is not None:
        return kind + pickle.dumps(mutate_state(rng, state), protocol=4)
    return kind + mutate_bytes(rng, kind[:1], body, form_pool)


FUZZER = harness.Fuzzer(
    script=__file__, doc=__doc__, label="pickle fuzz", seed_noun="seed inputs", check_case=check_case,
    seeds=lambda args: seeds(), initial=lambda pool: [kind + data for kind, data, _ in pool], mutate=mutate,
    form=form, crash_dir=DEFAULT_CRASHES, corpus_dir=SAVED, suffix=".bin", log_name="pickle-worker.log",
    seconds_env="ZEL_PICKLE_FUZZ_SECONDS", default_seconds=10)

if __name__ == "__main__":
    sys.exit(FUZZER.main())
