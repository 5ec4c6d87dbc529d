#!/usr/bin/env python3
"""Mutation fuzzer for pickled circuits and states and for their byte form.

Builds seed circuits (every gate kind, nested and self-appended blocks, special angles) and states,
pickles them under every protocol, and mutates either the whole pickle stream or the byte form alone
(the payload __setstate__ reads, in the current and the older version). A worker process loads each
mutant; whatever loads must behave: compare, pickle again, write, draw and, when small, run. An input
that kills the worker, stops it answering, or raises an exception these operations must not raise is
saved in the crash folder with a note.

    python tests/fuzz/pickle_fuzz.py                        # 10 s, or $ZEL_PICKLE_FUZZ_SECONDS
    python tests/fuzz/pickle_fuzz.py --seconds 3600 --seed 7
    python tests/fuzz/pickle_fuzz.py --replay build/fuzz/pickle-crashes/*.bin
"""
import copyreg
import pathlib
import pickle
import sys
import traceback

import harness

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_CRASHES = ROOT / "build" / "fuzz" / "pickle-crashes"
RUN_QUBITS = 10


# ---------------------------------------------------------------- worker side

class Forged:
    """Pickles as a zel object with a chosen payload (below protocol 2 pickle does not check it)."""

    def __init__(self, cls, payload):
        self.cls, self.payload = cls, payload

    def __reduce__(self):
        return copyreg.__newobj__, (self.cls,), self.payload


def exercise(zel, obj):
    if isinstance(obj, zel.Circuit):
        assert obj == pickle.loads(pickle.dumps(obj))
        obj.decompose()
        try:
            zel.to_qasm(obj)
        except ValueError as error:
            # What the language cannot say (a measure inside a gate, a noise channel) is refused.
            if not str(error).startswith("to_qasm:"):
                raise
        if obj.n_qubits <= 64:
            try:
                str(obj)
            except UnicodeDecodeError:
                pass
        if obj.n_qubits <= RUN_QUBITS and len(obj) < 5000:
            zel.run(obj)
            if 0 < obj.n_clbits <= 4096:
                harness.sample(zel, obj, 1)
    elif isinstance(obj, zel.State):
        assert pickle.loads(pickle.dumps(obj)).__getstate__() == obj.__getstate__()
        if len(obj) <= 1 << 12:
            str(obj)
            obj.probabilities()


def check_case(zel, data):
    kind, body = data[:1], data[1:]
    if kind == b"p":
        try:
            obj = pickle.loads(body)
        except Exception:
            return None  # a mutated opcode stream makes pickle itself raise all kinds of errors
    else:
        cls = zel.Circuit if kind == b"c" else zel.State
        try:
            obj = pickle.loads(pickle.dumps(Forged(cls, body), protocol=1))
        except (ValueError, MemoryError):
            return None  # the byte form's own refusals
        except Exception:
            return traceback.format_exc()
    try:
        exercise(zel, obj)
    except MemoryError:
        pass
    except TypeError as error:
        # An object left without its value (its state was never applied) must say so, not crash.
        if "holds no value" not in str(error):
            return traceback.format_exc()
    except Exception:
        return traceback.format_exc()
    return None


# ---------------------------------------------------------------- parent side

def seeds():
    """(kind, bytes): b"p" whole pickles, b"c"/b"s" circuit and state payloads."""
    import _zelpy as zel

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
    circuits = [c, small, zel.Circuit(0), c.decompose()]
    states = [zel.run(small), zel.run(c)]
    result = []
    for obj in circuits + states:
        kind = b"c" if isinstance(obj, zel.Circuit) else b"s"
        result.append((kind, obj.__getstate__()))
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            result.append((b"p", pickle.dumps(obj, protocol=protocol)))
    old = ROOT / "tests" / "python" / "data" / "circuit-v1.pickle"
    if old.exists():
        result.append((b"p", old.read_bytes()))
        result.append((b"c", pickle.loads(old.read_bytes()).__getstate__()))
    return result


INTERESTING = [0, 1, 2, 3, 7, 8, 26, 255, 2**31, 2**32 - 1, 2**63, 2**64 - 1]


def mutate(rng, seed_list):
    kind, data = rng.choice(seed_list)
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 3, 6])):
        if not data:
            break
        pos = rng.randrange(len(data))
        op = rng.random()
        if op < 0.3:
            data[pos] ^= 1 << rng.randrange(8)
        elif op < 0.5 and pos + 8 <= len(data):
            width = rng.choice([4, 8]) if kind != b"p" else rng.choice([1, 4])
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
            other = rng.choice(seed_list)[1]
            data[pos:] = other[rng.randrange(len(other) + 1):]
    return kind + bytes(data)


FUZZER = harness.Fuzzer(
    script=__file__, doc=__doc__, label="pickle fuzz", seed_noun="seed inputs", check_case=check_case,
    seeds=lambda args: seeds(), initial=lambda pool: [kind + data for kind, data in pool], mutate=mutate,
    crash_dir=DEFAULT_CRASHES, suffix=".bin", log_name="pickle-worker.log",
    seconds_env="ZEL_PICKLE_FUZZ_SECONDS", default_seconds=10)

if __name__ == "__main__":
    sys.exit(FUZZER.main())
