#!/usr/bin/env python3
"""Mutation fuzzer for the QASM reader and everything a parsed circuit reaches.

Mutates the corpus programs and hands each mutant to a worker process, which reads it with from_qasm
and, when it parses, writes it with to_qasm, reads that text back (it must give the same text), draws
and decomposes the circuit and, when it is small, runs and samples it. An input that kills the worker,
stops it answering, or raises an exception none of these operations may raise is saved in the crash
folder with a note of what happened. Exceptions count as refusals only as tests/fuzz/refusals.py lists
them. The saved findings in tests/fuzz/corpus/qasm/ are tried first, unmutated.

    python tests/fuzz/qasm_fuzz.py --seed 1 --cases 30000   # a fixed list of inputs, as the test command runs
    python tests/fuzz/qasm_fuzz.py --seconds 14400          # a random search
    python tests/fuzz/qasm_fuzz.py --replay build/fuzz/crashes/*.qasm
"""
import pathlib
import random
import re
import sys
import traceback

import harness
from refusals import is_known_fault, is_refusal

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_CORPUS = ROOT.parent / "shared" / "qasm-corpus"
DEFAULT_CRASHES = ROOT / "build" / "fuzz" / "crashes"
SAVED = ROOT / "tests" / "fuzz" / "corpus" / "qasm"
MAX_INPUT = 256 << 10
RUN_QUBITS = 12  # circuits up to this size are also run and sampled
RUN_NODES = 5000

BUILTIN_SEEDS = [
    b'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\ncreg c[3];\n'
    b"gate g(t) a,b { rx(t/2) a; cx a,b; }\ng(pi) q[0],q[2];\nbarrier q;\nmeasure q -> c;\n",
    b"OPENQASM 2.0;\nqreg a[2];\nqreg b[2];\ncreg m[4];\ngate inner x { h x; }\n"
    b"gate outer x,y { inner x; cu1(pi/4) x,y; inner y; }\nouter a[0],b[1];\nccx a[0],a[1],b[0];\n"
    b"u3(0.1,-0.2,sqrt(2)) b[1];\nmeasure a[0] -> m[3];\n",
    # Broadcast, conditions, resets, opaque gates and the whole expression grammar.
    b'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\nqreg r[3];\ncreg c[3];\ncreg d[1];\nopaque o(t) a, b;\n'
    b"gate g(t, s) a, b { barrier a, b; u3(((t)), -(s/2) + t^2, sin(t)*cos(s)/tan(0.3)) a; rzz(exp(ln(2))^-1) a, b; }\n"
    b"h q;\ncx q, r;\ng(2^3^0.5, -pi/4) q, r[1];\nmeasure q -> c;\nif(c==5) x r;\nif(d==1) g(1,2) q[0], r[0];\n"
    b"reset r;\nif(c==7) measure r[2] -> d[0];\nsx q[1];\ncu(1,2,3,4) q[2], r[0];\n",
]

TOKENS = [
    b"OPENQASM 2.0;", b'include "qelib1.inc";', b"qreg", b"creg", b"gate", b"opaque", b"measure", b"barrier",
    b"reset", b"if", b"->", b"==", b"pi", b"sin", b"cos", b"tan", b"exp", b"ln", b"sqrt", b"^", b"{", b"}",
    b"(", b")", b"[", b"]", b";", b",", b"//", b"/*", b"*/", b"\n", b" ", b"\x00", b"\xff", b"\xc3\xa9",
    b"U", b"CX", b"u1", b"u2", b"u3", b"cx", b"ccx", b"cswap", b"h", b"x", b"rz", b"crz", b"cu1", b"cu3",
    b"swap", b"sdg", b"tdg", b"id", b"q[0]", b"q", b"c", b"a,b", b"-", b"+", b"*", b"/", b".", b"e",
]
NUMBERS = [b"0", b"1", b"2", b"-1", b"-0", b"63", b"64", b"512", b"513", b"4294967296", b"18446744073709551615",
           b"18446744073709551616", b"99999999999999999999", b"1e308", b"1e309", b"0.5e-320", b"nan", b"inf",
           b"3.14159265358979", b"1e-7"]
NUMBER = re.compile(rb"\d+(\.\d*)?([eE][-+]?\d+)?")
NON_FINITE = re.compile(r"\b(inf|nan)\b")
BRACKETED = re.compile(r"\[(\d+)\]")


# ---------------------------------------------------------------- worker side

def reads_back(text):
    """False for the written texts the reader refuses by design: a non-finite angle is printed as the
    stream prints it, and sizes and indices are read as 32-bit numbers."""
    return not NON_FINITE.search(text) and all(int(n) < 2**32 for n in BRACKETED.findall(text))


def check_case(zel, data):
    """Exercises one input; returns None, or the traceback of an exception it must not raise."""
    try:
        circuit = zel.from_qasm(data)
    except Exception as error:
        return harness.REFUSED if is_refusal(error, "from_qasm") else traceback.format_exc()
    try:
        try:
            text = zel.to_qasm(circuit)  # what was read can be written
        except Exception as error:
            # A NaN angle (0/0 in the program) has no text that reads back; nothing else is refused here.
            if not (is_refusal(error, "to_qasm") and "NaN" in str(error)):
                raise
            text = None
        if text is not None:
            if reads_back(text) and zel.to_qasm(zel.from_qasm(text)) != text:
                return "to_qasm of the re-read program differs from the program:\n" + text[:4000]
            exact = zel.to_qasm(circuit, exact=True)
            if reads_back(exact) and zel.to_qasm(zel.from_qasm(exact), exact=True) != exact:
                return "exact to_qasm of the re-read program differs from the program:\n" + exact[:4000]
        size = len(text) if text is not None else 40 * len(circuit)
        small = circuit.n_qubits <= RUN_QUBITS and size < RUN_NODES * 40
        if circuit.n_qubits <= 64 and size < 200_000:
            try:
                str(circuit)
                str(circuit.decompose())
            except UnicodeDecodeError:
                pass  # a label cut by an overlapping one cannot be decoded
        if small:
            zel.run(circuit)
            if circuit.n_clbits:
                zel.sample(circuit, seed=len(data))
        elif zel.is_clifford(circuit) and circuit.n_qubits <= 256 and circuit.n_clbits <= 4096:
            zel.sample(circuit, seed=len(data))
    except Exception as error:
        if is_known_fault(error, "run"):
            return harness.KNOWN
        if not is_refusal(error, "run"):
            return traceback.format_exc()
    return None


# ---------------------------------------------------------------- parent side

def load_seeds(corpus):
    seeds = [p.read_bytes() for p in sorted(corpus.rglob("*.qasm"))] if corpus.is_dir() else []
    return seeds + BUILTIN_SEEDS


def nested_definitions(rng):
    depth = rng.choice([rng.randint(1, 40), rng.randint(500, 530)])
    body = "".join(f"gate g{i} a {{ g{i + 1} a; }}\n" for i in range(depth))
    return (f"OPENQASM 2.0;\n{body}gate g{depth} a {{ x a; }}\nqreg q[1];\ng0 q[0];\n").encode()


def mutate(rng, seeds):
    if rng.random() < 0.02:
        return nested_definitions(rng)
    data = bytearray(rng.choice(seeds))
    for _ in range(rng.choice([1, 1, 2, 3, 5, 8])):
        pos = rng.randrange(len(data) + 1)
        op = rng.random()
        if op < 0.25:
            data[pos:pos + rng.randint(0, 3)] = rng.choice(TOKENS)
        elif op < 0.4:
            del data[pos:pos + rng.randint(1, 40)]
        elif op < 0.55:
            numbers = list(NUMBER.finditer(data))
            if numbers:
                m = rng.choice(numbers)
                data[m.start():m.end()] = rng.choice(NUMBERS)
        elif op < 0.7:
            end = min(len(data), pos + rng.randint(1, 200))
            data[pos:pos] = data[pos:end] * rng.randint(1, 4)
        elif op < 0.8:
            other = rng.choice(seeds)
            data[pos:] = other[rng.randrange(len(other) + 1):]
        elif op < 0.9:
            data[pos:pos + 1] = bytes([rng.randrange(256)])
        else:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
    return bytes(data[:MAX_INPUT])


FUZZER = harness.Fuzzer(
    script=__file__, doc=__doc__, label="qasm fuzz", seed_noun="seed programs", check_case=check_case,
    seeds=lambda args: load_seeds(args.corpus), mutate=mutate, form=lambda data: "QASM reader",
    crash_dir=DEFAULT_CRASHES, corpus_dir=SAVED, suffix=".qasm",
    log_name="worker.log", seconds_env="ZEL_FUZZ_SECONDS", default_seconds=30,
    add_arguments=lambda parser: parser.add_argument("--corpus", type=pathlib.Path, default=DEFAULT_CORPUS))

if __name__ == "__main__":
    sys.exit(FUZZER.main())
