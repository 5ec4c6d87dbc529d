"""Reading and writing OpenQASM 2.0."""
import math
import os
import pathlib
import random

import pytest

import _zelpy as zel
from circuits import random_circuit
from growth import growth

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "qasm-corpus" / "qasmbench"


def body(circuit):
    """The gate lines of a circuit's text, after the register declarations."""
    lines = zel.to_qasm(circuit).splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("qreg")) + 1
    return [l for l in lines[start:] if not l.startswith("creg")]


def read(text):
    return zel.from_qasm(text)


# ---- reader: what it builds ------------------------------------------------------------------

@pytest.mark.parametrize(
    "source, n_qubits, n_clbits, lines",
    [
        ('OPENQASM 2.0; include "qelib1.inc"; qreg q[2]; creg c[2]; h q[0]; cx q[0],q[1]; '
         "measure q[0] -> c[0]; measure q[1] -> c[1];", 2, 2,
         ["h q[0];", "cx q[0],q[1];", "measure q[0] -> c[0];", "measure q[1] -> c[1];"]),
        ("qreg a[2]; qreg b[3]; x b[0];", 5, 0, ["x q[2];"]),
        ("h q[0]; qreg q[1];", 1, 0, ["h q[0];"]),
        ("qreg q[1]; qreg q[2]; x q[0];", 3, 0, ["x q[1];"]),
        ("qreg q[1]; creg c[5]; measure q[0] -> c[1];", 1, 2, ["measure q[0] -> c[1];"]),
        ("qreg q[1]; creg c[5]; x q[0];", 1, 0, ["x q[0];"]),
        ("qreg q[3]; barrier q;", 3, 0, ["barrier q[0],q[1],q[2];"]),
        ("qreg q[3]; barrier;", 3, 0, ["barrier ;"]),
        ("qreg q[2]; qreg r[2]; barrier r, q[0];", 4, 0, ["barrier q[2],q[3],q[0];"]),
        ("qreg q[1]; u1(pi/2) q[0];", 1, 0, ["U(0,0,pi/2) q[0];"]),
        ("qreg q[1]; p(pi/2) q[0]; phase(pi) q[0];", 1, 0, ["U(0,0,pi/2) q[0];", "U(0,0,pi) q[0];"]),
        ("qreg q[1]; u2(0,pi) q[0];", 1, 0, ["U(pi/2,0,pi) q[0];"]),
        ("qreg q[1]; u3(1,2,3) q[0]; u(1,2,3) q[0]; U(1,2,3) q[0];", 1, 0, ["U(1,2,3) q[0];"] * 3),
        ("qreg q[2]; cu1(pi) q[0],q[1];", 2, 0, ["cp(pi) q[0],q[1];"]),
        ("qreg q[2]; cu3(1,2,3) q[0],q[1]; cu(1,2,3) q[1],q[0];", 2, 0, ["cu3(1,2,3) q[0],q[1];", "cu3(1,2,3) q[1],q[0];"]),
        ("qreg q[2]; crx(0.5) q[1],q[0]; cp(-pi/3) q[1],q[0];", 2, 0, ["crx(0.5) q[1],q[0];", "cp(-pi/3) q[1],q[0];"]),
        ("qreg q[1]; h(0.3) q[0];", 1, 0, ["h q[0];"]),
        ("qreg q[1]; id q[0];", 1, 0, []),
        ("qreg q[1]; // note\nh q[0]; /* x q[0]; */ y q[0] /* a */;", 1, 0, ["h q[0];", "y q[0];"]),
        ("qreg q[1]; h q[0]", 1, 0, ["h q[0];"]),
        ('OPENQASM 3.0; include "other.inc"; qreg q[1];', 1, 0, []),
        ("qreg q[1]; h/**/ q[0];", 1, 0, ["h q[0];"]),
        ("qreg q[1]; h q[0]; // unterminated comment", 1, 0, ["h q[0];"]),
        ("qreg q[1]; h q[0]; /* unterminated block", 1, 0, ["h q[0];"]),
        ("qreg q[1]; /*/ h q[0]; */ x q[0];", 1, 0, ["x q[0];"]),
        ("qreg q[2]; rz(  1 + + 2 ) q[0]; rx(-pi/0) q[1];", 2, 0, ["rz(3) q[0];", "rx(-inf) q[1];"]),
    ],
)
def test_reader_builds(source, n_qubits, n_clbits, lines):
    c = read(source)
    assert (c.n_qubits, c.n_clbits) == (n_qubits, n_clbits)
    assert body(c) == lines
    assert repr(c) == f"<zel.Circuit n_qubits={n_qubits}>"


def test_read_circuits_are_ordinary_circuits():
    c = read("qreg q[2]; h q[0];")
    c.cx(0, 1)
    c.measure_all()
    assert c.n_clbits == 2 and c.name == ""
    assert body(c)[-3:] == ["cx q[0],q[1];", "measure q[0] -> c[0];", "measure q[1] -> c[1];"]


# ---- reader: what it refuses, in order ---------------------------------------------------------

Q2 = "qreg q[2]; creg c[2]; "


@pytest.mark.parametrize(
    "source, error, message",
    [
        ("this is not qasm", RuntimeError, "qasm: expected indexed register, got: is not qasm"),
        ("qreg q[1]; this q[0];", RuntimeError, "qasm: unsupported gate: this"),
        (Q2 + "measure q -> c;", RuntimeError, "qasm: expected indexed register, got: q"),
        (Q2 + "measure q[0] c[0];", RuntimeError, "qasm: measure needs '->': measure q[0] c[0]"),
        (Q2 + "barrier q[0],q[0];", ValueError, "zel: a gate cannot act on qubit 0 more than once"),
        (Q2 + "u3(pi) q[0];", RuntimeError, "qasm: u3: expected 3 angles"),
        (Q2 + "u2(pi) q[0];", RuntimeError, "qasm: u2: expected 2 angles"),
        (Q2 + "u1(1,2) q[0];", RuntimeError, "qasm: u1: expected 1 angle"),
        (Q2 + "cu(1,2) q[0],q[1];", RuntimeError, "qasm: cu: expected 3 angles"),
        (Q2 + "u3(1,2,3) q[0],q[1];", RuntimeError, "qasm: u3: expected 1 qubits"),
        (Q2 + "cx q[0];", RuntimeError, "qasm: cx: expected 2 qubits"),
        (Q2 + "cx q[0] q[1];", RuntimeError, "qasm: cx: expected 2 qubits"),
        (Q2 + "h q[0],q[1];", RuntimeError, "qasm: h: expected 1 qubits"),
        (Q2 + "ccx q[0],q[1];", RuntimeError, "qasm: ccx: expected 3 qubits"),
        (Q2 + "rx(pi, 0) q[0];", RuntimeError, "qasm: bad angle expression: pi, 0"),
        (Q2 + "rx q[0];", RuntimeError, "qasm: missing angle parameter"),
        (Q2 + "rx q[0],q[1];", RuntimeError, "qasm: rx: expected 1 qubits"),
        (Q2 + "id q[0],q[1];", RuntimeError, "qasm: id: expected 1 qubits"),
        (Q2 + "reset q[0];", RuntimeError, "qasm: unsupported gate: reset"),
        (Q2 + "CX q[0],q[1];", RuntimeError, "qasm: unsupported gate: CX"),
        (Q2 + "Measure q[0] -> c[0];", RuntimeError, "qasm: unsupported gate: Measure"),
        (Q2 + "opaque g a;", RuntimeError, "qasm: unsupported construct: opaque"),
        (Q2 + "if (c==1) x q[0];", RuntimeError, "qasm: unsupported construct: if"),
        (Q2 + "rz((pi)/2) q[0];", RuntimeError, "qasm: unknown register: /2) q"),
        (Q2 + "rx(pi q[0];", RuntimeError, "qasm: missing ')' in: rx(pi q[0]"),
        ("qreg q[x];", ValueError, "invalid stoul argument"),
        ("qreg q[4294967296];", IndexError, "stoul argument out of range"),
        ("qreg q;", RuntimeError, "qasm: malformed declaration: qreg q"),
        ("qreg q[2]; h q[2];", RuntimeError, "qasm: index out of range: q[2]"),
        ("qreg q[2]; h r[0];", RuntimeError, "qasm: unknown register: r"),
        ("qreg q[2]; h r[x];", ValueError, "invalid stoul argument"),
        ("qreg q[2]; h q]0[;", RuntimeError, "qasm: expected indexed register, got: q]0["),
        ("qreg q[2]; cx q[1],q[1];", ValueError, "zel: a gate cannot act on qubit 1 more than once"),
        # Declarations are taken before any gate, and operands are resolved before angles.
        ("h q[5]; qreg q;", RuntimeError, "qasm: malformed declaration: qreg q"),
        ("qreg q[1]; rx(nonsense) r[0];", RuntimeError, "qasm: unknown register: r"),
        ("qreg q[1]; u3(pi) r[0];", RuntimeError, "qasm: unknown register: r"),
        ("qreg q[1]; foo(1) q[0], q[0];", RuntimeError, "qasm: unsupported gate: foo"),
        ("gate g a { x a; } qreg q[1]; gate ( a { };", RuntimeError, "qasm: gate: missing name"),
    ],
)
def test_reader_refuses(source, error, message):
    with pytest.raises(error) as caught:
        read(source)
    assert str(caught.value) == message


def test_register_index_sign_wraps_modulo_two_to_the_32():
    assert read("qreg q[-4294967295];").n_qubits == 1
    with pytest.raises(RuntimeError, match="^qasm: index out of range: q\\[-1\\]$"):
        read("qreg q[2]; h q[-1];")


# ---- user gate definitions -------------------------------------------------------------------

def test_user_gates_become_labelled_blocks():
    c = read("qreg q[2]; gate bell a,b { h a; cx a,b; } bell q[0],q[1];")
    assert zel.to_qasm(c) == HEADER + "gate bell q0,q1 {\n  h q0;\n  cx q0,q1;\n}\nqreg q[2];\nbell q[0],q[1];\n"
    assert zel.to_qasm(c.decompose()) == HEADER + "qreg q[2];\nh q[0];\ncx q[0],q[1];\n"


def test_arguments_are_evaluated_per_use():
    c = read("qreg q[1]; gate r(theta) a { rz(theta/2) a; } r(pi) q[0]; r(pi/2) q[0];")
    assert body(c.decompose()) == ["rz(pi/2) q[0];", "rz(pi/4) q[0];"]
    # Two different bodies under one label get two definitions.
    assert "gate r_2 q0 {" in zel.to_qasm(c)


def test_nested_user_gates_nest_blocks():
    c = read("gate inner a { x a; } gate outer a,b { inner b; cx a,b; } qreg q[2]; outer q[0],q[1];")
    text = zel.to_qasm(c)
    assert text.index("gate inner q0 {") < text.index("gate outer q0,q1 {")
    assert "gate outer q0,q1 {\n  inner q1;\n  cx q0,q1;\n}\n" in text
    assert body(c.decompose()) == ["inner q[1];", "cx q[0],q[1];"]
    assert body(c.decompose().decompose()) == ["x q[1];", "cx q[0],q[1];"]


def test_parameters_flow_through_nested_gates():
    c = read("gate g(t) a { rz(t) a; } gate f(t) a { g(t/2) a; } qreg q[1]; f(pi) q[0];")
    assert body(c.decompose().decompose()) == ["rz(pi/2) q[0];"]


@pytest.mark.parametrize(
    "source, lines",
    [
        ("qreg q[1]; g q[0]; gate g a { x a; }", ["x q[0];"]),
        ("gate g a { x a; } gate g a { y a; } qreg q[1]; g q[0];", ["x q[0];"]),
        ("gate g a {} qreg q[1]; g q[0];", []),
        ("gate g() a { x a; } qreg q[1]; g q[0]; g() q[0];", ["x q[0];", "x q[0];"]),
        ("gate h a { x a; } qreg q[1]; h q[0];", None),
        ("gate 2g a, a { x a; } qreg q[1]; 2g q[0], q[0];", None),
    ],
)
def test_user_gate_cases(source, lines):
    if lines is None:
        if "gate h" in source:
            assert body(read(source)) == ["h q[0];"]
        else:
            with pytest.raises(ValueError, match="more than once"):
                read(source)
        return
    assert body(read(source).decompose()) == lines


@pytest.mark.parametrize(
    "source, message",
    [
        ("gate g {", "gate: g has no qubit arguments"),
        ("gate (x) a { }", "gate: missing name"),
        ("gate g(x a { }", "gate: missing ')' in g"),
        ("gate g a", "gate: missing '{' in g"),
        ("gate g a { x a;", "gate: missing '}' in g"),
        ("gate g() a { x a; } qreg q[1]; g(1) q[0];", "g: expected 0 parameters"),
        ("gate g(t) a { rx(t) a; } qreg q[1]; g q[0];", "g: expected 1 parameters"),
        ("gate g a,b { cx a,b; } qreg q[1]; g q[0];", "g: expected 2 qubits"),
        ("gate g a { h a[0]; } qreg q[1]; g q[0];", "g: unknown qubit a[0]"),
        ("gate g a,b { barrier a,b; } qreg q[2]; g q[0],q[1];", "unsupported gate: barrier"),
        ("gate g a { measure a -> c[0]; } qreg q[1]; g q[0];", "g: unknown qubit a -> c[0]"),
        ("gate g a { rx(oops) a; } qreg q[1]; g q[0];", "unknown identifier in angle: oops"),
        ("gate g a { g a; } qreg q[1]; g q[0];", "gate g is used inside its own definition"),
        ("gate f a { g a; } gate g a { f a; } qreg q[1]; f q[0];", "gate f is used inside its own definition"),
    ],
)
def test_user_gate_failures(source, message):
    with pytest.raises(RuntimeError) as caught:
        read(source)
    assert str(caught.value) == "qasm: " + message


def test_duplicate_operands_of_a_user_gate_are_a_circuit_error():
    with pytest.raises(ValueError, match="^zel: a gate cannot act on qubit 0 more than once$"):
        read("gate g a,b { cx a,b; } qreg q[1]; g q[0],q[0];")


def test_unused_definitions_are_only_checked_for_shape():
    assert read("gate g a { nonsense here; } qreg q[1]; x q[0];").n_qubits == 1


# ---- writer --------------------------------------------------------------------------------

def test_writer_lines():
    c = zel.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    c.measure(0, 0)
    c.measure(1, 1)
    assert zel.to_qasm(c) == HEADER + "qreg q[2];\ncreg c[2];\nh q[0];\ncx q[0],q[1];\nmeasure q[0] -> c[0];\nmeasure q[1] -> c[1];\n"
    assert zel.to_qasm(zel.Circuit(0)) == HEADER + "qreg q[0];\n"
    d = zel.Circuit(3, "named")
    d.u(0, 0, 0, math.pi / 4)
    d.rz(1, 0.25)
    d.cu(0, 1, math.pi, 0, math.pi)
    d.cp(1, 0, -math.pi / 3)
    d.barrier([2, 0], "label")
    d.barrier([])
    d.probe("p")
    d.sdg(2)
    d.ccx(2, 0, 1)
    d.cswap(1, 2, 0)
    assert body(d) == ["U(0,0,pi/4) q[0];", "rz(0.25) q[1];", "cu3(pi,0,pi) q[0],q[1];", "cp(-pi/3) q[1],q[0];",
                       "barrier q[2],q[0];", "barrier ;", "sdg q[2];", "ccx q[2],q[0],q[1];", "cswap q[1],q[2],q[0];"]


@pytest.mark.parametrize(
    "angle, text",
    [(math.pi, "pi"), (-math.pi / 2, "-pi/2"), (3 * math.pi / 4, "3*pi/4"), (5 * math.pi / 12, "5*pi/12"),
     (0.3 * math.pi, "3*pi/10"), (math.pi / 24, "0.130899693899575"), (1e-5, "1e-05"), (5e-12, "5e-12"),
     (1e-13, "0"), (-0.0, "0"), (1e20, "1e+20"), (2 * math.pi, "2*pi"), (-0.5, "-0.5")],
)
def test_angles_are_written_as_fractions_of_pi_when_they_are_one(angle, text):
    c = zel.Circuit(1)
    c.rx(0, angle)
    assert body(c) == [f"rx({text}) q[0];"]


def test_generated_definitions():
    bell = zel.Circuit(2)
    bell.h(0)
    bell.cx(0, 1)
    other = zel.Circuit(2)
    other.x(0)
    c = zel.Circuit(3)
    c.append(bell, [1, 0], "bell")
    c.append(bell, [2, 1], "bell")
    c.append(other, [0, 1], "bell")
    c.append(other, [0, 2], "bell")
    c.append(other, [1, 2])
    c.append(bell, [1, 2], "")
    text = zel.to_qasm(c)
    assert text.count("gate bell q0,q1 {\n  h q0;\n  cx q0,q1;\n}\n") == 1
    assert "gate bell_2 q0,q1 {\n  x q0;\n}\n" in text
    assert "gate circ q0,q1 {\n  x q0;\n}\n" in text and "gate circ_2 q0,q1 {" in text
    assert body(c) == ["bell q[1],q[0];", "bell q[2],q[1];", "bell_2 q[0],q[1];", "bell_2 q[0],q[2];",
                       "circ q[1],q[2];", "circ_2 q[1],q[2];"]
    # Reading the text back gives the blocks the written names.
    assert zel.to_qasm(read(text)) == text


def test_measurements_inside_blocks_are_refused_not_written_into_a_definition():
    sub = zel.Circuit(1)
    sub.measure(0, 3)
    c = zel.Circuit(1)
    c.append(sub, [0], "m")
    with pytest.raises(ValueError, match="block 'm' at position 0"):
        zel.to_qasm(c)
    assert "measure q[0] -> c[3];" in zel.to_qasm(c.decompose())


# ---- round trips ---------------------------------------------------------------------------

def assert_same_state(a, b, tolerance=1e-12):
    assert len(a) == len(b)
    assert max(abs(x - y) for x, y in zip(a, b)) < tolerance


@pytest.mark.parametrize("seed", range(6))
def test_round_trip_of_random_circuits(seed):
    rng = random.Random(seed)
    n = rng.randint(3, 7)
    flat = random_circuit(rng, n, 60, extras=False)
    flat.barrier()
    flat.probe()
    text = zel.to_qasm(flat)
    again = read(text)
    assert zel.to_qasm(again) == text
    assert_same_state(zel.run(again), zel.run(flat))

    nested = random_circuit(rng, n, 60, blocks=2, extras=False)
    back = read(zel.to_qasm(nested))
    assert back.n_qubits == nested.n_qubits
    assert_same_state(zel.run(back), zel.run(nested))


CORPUS_OUTCOMES = {
    "small/adder_n10/adder_n10.qasm": "qasm: expected indexed register, got: b",
    "small/inverseqft_n4/inverseqft_n4.qasm": "qasm: expected indexed register, got: q",
    "small/ipea_n2/ipea_n2.qasm": "qasm: unsupported gate: reset",
    "small/qec_sm_n5/qec_sm_n5.qasm": "qasm: expected indexed register, got: a",
    "small/qft_n4/qft_n4.qasm": "qasm: expected indexed register, got: q",
    "small/shor_n5/shor_n5.qasm": "qasm: unsupported gate: reset",
    "small/vqe_uccsd_n4/vqe_uccsd_n4.qasm": "qasm: unknown register: q",
    "small/vqe_uccsd_n6/vqe_uccsd_n6.qasm": "qasm: unknown register: q",
    "small/vqe_uccsd_n8/vqe_uccsd_n8.qasm": "qasm: unknown register: q",
    "medium/bigadder_n18/bigadder_n18.qasm": "qasm: expected indexed register, got: b",
    "medium/cc_n12/cc_n12.qasm": "qasm: unsupported construct: if",
    "medium/square_root_n18/square_root_n18.qasm": "qasm: unsupported gate: reset",
}


def corpus_files():
    if not CORPUS.is_dir():
        return []
    return sorted(str(p.relative_to(CORPUS)) for p in CORPUS.glob("*/*/*.qasm"))


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared corpus is not next to this checkout")
def test_corpus_table_is_complete():
    assert len(corpus_files()) >= 60
    assert set(CORPUS_OUTCOMES) <= set(corpus_files())


@pytest.mark.parametrize("name", corpus_files())
def test_corpus(name):
    text = (CORPUS / name).read_text()
    expected_error = CORPUS_OUTCOMES.get(name)
    if expected_error:
        with pytest.raises(RuntimeError) as caught:
            read(text)
        assert str(caught.value) == expected_error
        return
    circuit = read(text)
    written = zel.to_qasm(circuit)
    again = read(written)
    assert (again.n_qubits, again.n_clbits) == (circuit.n_qubits, circuit.n_clbits)
    assert zel.to_qasm(again) == written
    if circuit.n_qubits <= 16:
        assert_same_state(zel.run(again), zel.run(circuit))


# ---- hostile input -------------------------------------------------------------------------

@pytest.mark.parametrize(
    "source, error",
    [
        ("qreg q[1]; rx(" + "(" * 100000 + "pi" + ")" * 100000 + ") q[0];", RuntimeError),
        ("qreg q[1]; rx(" + "-" * 100000 + "pi) q[0];", RuntimeError),
        ("gate g(t) a { rx(t) a; } qreg q[1]; g(" + "-(" * 50000 + "1" + ")" * 50000 + ") q[0];", RuntimeError),
        ("gate g a { g a; } qreg q[1]; g q[0];", RuntimeError),
        ("".join(f"gate g{i} a {{ g{i + 1} a; }} " for i in range(3000)) + "gate g3000 a { x a; } qreg q[1]; g0 q[0];",
         RuntimeError),
        ("".join(f"gate g{i} a {{ g{i + 1} a; g{i + 1} a; }} " for i in range(40)) + "gate g40 a { x a; } qreg q[1]; g0 q[0];",
         RuntimeError),
    ],
)
def test_hostile_text_raises_instead_of_crashing(source, error):
    with pytest.raises(error):
        read(source)


@pytest.mark.parametrize(
    "make, small, large",
    [
        (lambda k: "qreg q[1]; rx(" + "(" * k + "pi" + ")" * k + ") q[0];", 10000, 100000),
        (lambda k: "qreg q[1]; rx(" + "-" * k + "pi) q[0];", 10000, 100000),
        (lambda k: "gate g(t) a { rx(t) a; } qreg q[1]; g(" + "-(" * k + "1" + ")" * k + ") q[0];", 5000, 50000),
        (lambda k: "".join(f"gate g{i} a {{ g{i + 1} a; }} " for i in range(k)) + f"gate g{k} a {{ x a; }} "
         "qreg q[1]; g0 q[0];", 600, 6000),
    ],
)
def test_hostile_text_costs_at_most_linear_time_in_its_length(make, small, large):
    def reject(k):
        with pytest.raises(RuntimeError):
            read(make(k))

    assert growth(reject, small, large) < 4 * len(make(large)) / len(make(small))


def test_barrier_over_a_huge_register_costs_linear_time():
    def two_barriers(n):
        assert read(f"qreg q[{n}]; barrier q; barrier q;").n_qubits == n

    assert growth(two_barriers, 10**5, 10**6) < 40  # linear is 10, quadratic 100


def test_random_bytes_and_mutated_programs_never_crash():
    rng = random.Random(2026)
    seeds = [p.read_bytes() for p in sorted(CORPUS.glob("small/*/*.qasm"))] if CORPUS.is_dir() else []
    seeds.append(b"OPENQASM 2.0; qreg q[3]; creg c[3]; gate g(t) a,b { rx(t/2) a; cx a,b; } g(pi) q[0],q[2]; measure q -> c;")
    alphabet = b"qreg[]();,{}->/*+-.0123456789 pi gate measure barrier cx u3 \n\x00\xff\xc3\xa9"
    cases = 0
    while cases < 3000:
        if cases % 3 == 0:
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(64)))
        else:
            data = bytearray(rng.choice(seeds))
            for _ in range(rng.randint(1, 8)):
                pos = rng.randrange(len(data) + 1)
                choice = rng.random()
                if choice < 0.4:
                    data[pos:pos + 1] = bytes([rng.choice(alphabet)])
                elif choice < 0.7:
                    del data[pos:pos + rng.randint(1, 20)]
                else:
                    data[pos:pos] = bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 5)))
            data = bytes(data)
        text = data.decode("utf-8", errors="replace")
        try:
            read(text)
        except (RuntimeError, ValueError, IndexError, MemoryError):
            pass
        cases += 1
