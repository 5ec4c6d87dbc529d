"""Reading and writing OpenQASM 2.0."""
import math
import os
import pathlib
import random
import subprocess
import sys
import textwrap
import warnings

import pytest

import _zelpy as zel
from circuits import random_circuit
from growth import growth

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "qasm-corpus" / "qasmbench"


def body(circuit):
    """The gate lines of a circuit's text, after the register declarations."""
    lines = zel.to_qasm(circuit).splitlines()
    start = max(i for i, line in enumerate(lines) if line.startswith(("qreg", "creg"))) + 1
    return lines[start:]


def read(text):
    return zel.from_qasm(text)


# ---- reader: what it builds ------------------------------------------------------------------

@pytest.mark.parametrize(
    "source, n_qubits, n_clbits, lines",
    [
        ('OPENQASM 2.0; include "qelib1.inc"; qreg q[2]; creg c[2]; h q[0]; cx q[0],q[1]; '
         "measure q[0] -> c[0]; measure q[1] -> c[1];", 2, 2,
         ["h q[0];", "cx q[0],q[1];", "measure q[0] -> c[0];", "measure q[1] -> c[1];"]),
        ("qreg a[2]; qreg b[3]; x b[0];", 5, 0, ["x b[0];"]),
        ("h q[0]; qreg q[1];", 1, 0, ["h q[0];"]),
        # Every declared classical bit counts, measured or not.
        ("qreg q[1]; creg c[5]; measure q[0] -> c[1];", 1, 5, ["measure q[0] -> c[1];"]),
        ("qreg q[1]; creg c[5]; creg d[2]; x q[0];", 1, 7, ["x q[0];"]),
        ("qreg q[3]; barrier q;", 3, 0, ["barrier q[0],q[1],q[2];"]),
        ("qreg q[3]; barrier;", 3, 0, ["barrier ;"]),
        ("qreg q[2]; qreg r[2]; barrier r, q[0];", 4, 0, ["barrier r[0],r[1],q[0];"]),
        ("qreg q[1]; u1(pi/2) q[0];", 1, 0, ["U(0,0,pi/2) q[0];"]),
        ("qreg q[1]; p(pi/2) q[0]; phase(pi) q[0];", 1, 0, ["U(0,0,pi/2) q[0];", "U(0,0,pi) q[0];"]),
        ("qreg q[1]; u2(0,pi) q[0];", 1, 0, ["U(pi/2,0,pi) q[0];"]),
        ("qreg q[1]; u3(1,2,3) q[0]; u(1,2,3) q[0]; U(1,2,3) q[0];", 1, 0, ["U(1,2,3) q[0];"] * 3),
        ("qreg q[2]; cu1(pi) q[0],q[1];", 2, 0, ["cp(pi) q[0],q[1];"]),
        ("qreg q[2]; CX q[0],q[1];", 2, 0, ["cx q[0],q[1];"]),
        ("qreg q[2]; cu3(1,2,3) q[0],q[1]; cu(1,2,3) q[1],q[0];", 2, 0, ["cu3(1,2,3) q[0],q[1];", "cu3(1,2,3) q[1],q[0];"]),
        ("qreg q[2]; crx(0.5) q[1],q[0]; cp(-pi/3) q[1],q[0];", 2, 0, ["crx(0.5) q[1],q[0];", "cp(-pi/3) q[1],q[0];"]),
        ("qreg q[1]; id q[0];", 1, 0, []),
        ("qreg q[1]; // note\nh q[0]; /* x q[0]; */ y q[0] /* a */;", 1, 0, ["h q[0];", "y q[0];"]),
        ("qreg q[1]; h/**/ q[0];", 1, 0, ["h q[0];"]),
        ("qreg q[1]; h q[0]; // unterminated comment", 1, 0, ["h q[0];"]),
        ("qreg q[1]; /*/ h q[0]; */ x q[0];", 1, 0, ["x q[0];"]),
        ("qreg q[2]; rz(  1 + + 2 ) q[0]; rx(-pi/0) q[1];", 2, 0, ["rz(3) q[0];", "rx(-1/0) q[1];"]),
        # Whole registers broadcast; indexed operands repeat in every copy.
        ("qreg q[3]; h q;", 3, 0, ["h q[0];", "h q[1];", "h q[2];"]),
        ("qreg q[2]; qreg r[2]; cx q,r; cx q[0],r;", 4, 0,
         ["cx q[0],r[0];", "cx q[1],r[1];", "cx q[0],r[0];", "cx q[0],r[1];"]),
        ("qreg q[2]; creg c[2]; measure q -> c;", 2, 2, ["measure q[0] -> c[0];", "measure q[1] -> c[1];"]),
        ("qreg q[2]; qreg e[0]; h e; cx q[0], e;", 2, 0, []),
        ("gate g(t) a,b { rz(t) a; cx a,b; } qreg q[2]; qreg r[2]; g(0.5) q,r;", 4, 0, ["g q[0],r[0];", "g q[1],r[1];"]),
        # Angle expressions: nested parentheses, functions, the power operator; the list ends at its parenthesis.
        ("qreg q[1]; rz((0.4)) q[0]; rz(-(pi/2) + 1) q[0]; rz(2^3^2/512) q[0]; u3(sqrt((4)), (1), cos(0)) q[0];", 1, 0,
         ["rz(0.4) q[0];", f"rz({-(math.pi / 2) + 1:.15g}) q[0];", "rz(1) q[0];", "U(2,1,1) q[0];"]),
        ("OPENQASM 2.0; qreg q[1]; opaque magic(a) x; opaque other x, y;", 1, 0, []),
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


# ---- reader: what it refuses, and where -----------------------------------------------------------

Q2 = "qreg q[2]; creg c[2];\n"


@pytest.mark.parametrize(
    "source, error, message",
    [
        ("this is not qasm", RuntimeError, "qasm: 1:9: expected ',' or ';' after 'is', found 'not'"),
        ("qreg q[1]; this q[0];", RuntimeError, "qasm: 1:12: unsupported gate: this"),
        (Q2 + "measure q[0] c[0];", RuntimeError, "qasm: 2:14: expected '->' in measure, found 'c'"),
        (Q2 + "barrier q[0],q[0];", ValueError, "zel: a gate cannot act on qubit 0 more than once"),
        (Q2 + "u3(pi) q[0];", RuntimeError, "qasm: 2:1: u3: expected 3 angles"),
        (Q2 + "u2(pi) q[0];", RuntimeError, "qasm: 2:1: u2: expected 2 angles"),
        (Q2 + "u1(1,2) q[0];", RuntimeError, "qasm: 2:1: u1: expected 1 angle"),
        (Q2 + "cu(1,2) q[0],q[1];", RuntimeError, "qasm: 2:1: cu: expected 3 angles"),
        (Q2 + "u3(1,2,3) q[0],q[1];", RuntimeError, "qasm: 2:1: u3: expected 1 qubits"),
        (Q2 + "cx q[0];", RuntimeError, "qasm: 2:1: cx: expected 2 qubits"),
        (Q2 + "cx q[0] q[1];", RuntimeError, "qasm: 2:9: expected ',' or ';' after 'q[0]', found 'q'"),
        (Q2 + "h(0.3) q[0];", RuntimeError, "qasm: 2:1: h: expected 0 angles"),
        (Q2 + "rx(pi, 0) q[0];", RuntimeError, "qasm: 2:1: rx: expected 1 angle"),
        (Q2 + "rx q[0];", RuntimeError, "qasm: 2:1: rx: expected 1 angle"),
        (Q2 + "Measure q[0] -> c[0];", RuntimeError, "qasm: 2:14: expected ',' or ';' after 'q[0]', found '->'"),
        (Q2 + "rx(pi q[0];", RuntimeError, "qasm: 2:7: expected ')' after the parameters of rx, found 'q'"),
        (Q2 + "rz(1 2) q[0];", RuntimeError, "qasm: 2:6: expected ')' after the parameters of rz, found '2'"),
        (Q2 + "rz(sin(1) q[0];", RuntimeError, "qasm: 2:11: expected ')' after the parameters of rz, found 'q'"),
        (Q2 + "rz(x) q[0];", RuntimeError, "qasm: 2:4: unknown identifier in angle: x"),
        # Nothing is dropped: every statement ends with ';', and nothing may follow the last one.
        ("qreg q[1];\nh q[0]\nh q[0];", RuntimeError, "qasm: 3:1: expected ',' or ';' after 'q[0]', found 'h'"),
        ("qreg q[1]; h q[0]", RuntimeError, "qasm: 1:18: expected ',' or ';' after 'q[0]', found end of input"),
        ("qreg q[1]; h q[0]; )", RuntimeError, "qasm: 1:20: expected a statement, found ')'"),
        ("qreg q[1] x q[0];", RuntimeError, "qasm: 1:11: expected ';' after the declaration, found 'x'"),
        ("qreg q[1]; /* open", RuntimeError, "qasm: 1:12: unterminated comment"),
        ("qreg q[1]; h q[0]; $", RuntimeError, "qasm: 1:20: unexpected character '$'"),
        # Registers.
        ("qreg q[x];", RuntimeError, "qasm: 1:8: expected a register size, found 'x'"),
        ("qreg q[4294967296];", RuntimeError, "qasm: 1:8: a register size too large: 4294967296"),
        ("qreg q[-1];", RuntimeError, "qasm: 1:8: expected a register size, found '-'"),
        ("qreg q;", RuntimeError, "qasm: 1:7: expected '[' after the register name, found ';'"),
        ("qreg q[1]; creg q[1];", RuntimeError, "qasm: 1:17: register q is already declared"),
        ("qreg q[2]; h q[2];", RuntimeError, "qasm: 1:14: index out of range: q[2]"),
        ("qreg q[2]; h r[0];", RuntimeError, "qasm: 1:14: unknown register: r"),
        ("qreg q[2]; creg c[2]; h c[0];", RuntimeError, "qasm: 1:25: c is a classical register"),
        ("qreg q[2]; creg c[2]; measure q[0] -> q[1];", RuntimeError, "qasm: 1:39: q is a quantum register"),
        ("qreg q[2]; h q]0[;", RuntimeError, "qasm: 1:15: expected ',' or ';' after 'q', found ']'"),
        ("qreg q[2]; cx q[1],q[1];", ValueError, "zel: a gate cannot act on qubit 1 more than once"),
        ("qreg q[2]; cx q,q;", ValueError, "zel: a gate cannot act on qubit 0 more than once"),
        # Broadcasting needs registers of one size.
        ("qreg q[2]; qreg r[3];\ncx q,r;", RuntimeError, "qasm: 2:6: registers q and r have different sizes (2 and 3)"),
        ("qreg q[2]; creg c[3]; measure q -> c;", RuntimeError,
         "qasm: 1:36: registers q and c have different sizes (2 and 3)"),
        ("qreg q[2]; creg c[2]; measure q -> c[0];", RuntimeError,
         "qasm: 1:23: measure: a whole register must be measured into a whole register"),
        # Gates that cannot be applied.
        ("qreg q[1]; opaque magic a;\nmagic q[0];", RuntimeError,
         "qasm: 2:1: opaque gate magic has no definition and cannot be applied"),
        ("gate g a { x a; } qreg q[1]; gate g a { y a; }", RuntimeError, "qasm: 1:30: gate g is already defined"),
        # Other versions of the language.
        ('OPENQASM 3.0; include "stdgates.inc"; qubit[1] q;', RuntimeError,
         "qasm: 1:10: this looks like an OpenQASM 3 program; only OpenQASM 2.0 is read"),
        ('OPENQASM 3; qubit q;', RuntimeError,
         "qasm: 1:10: this looks like an OpenQASM 3 program; only OpenQASM 2.0 is read"),
        ('include "stdgates.inc";\nqubit[2] q;', RuntimeError,
         "qasm: 1:9: this looks like an OpenQASM 3 program; only OpenQASM 2.0 is read"),
        ('qubit[2] q;\nh q[0];', RuntimeError,
         "qasm: 1:1: this looks like an OpenQASM 3 program; only OpenQASM 2.0 is read"),
        # The header decides the version before the rest is split into tokens.
        *[(f"// a later version\nOPENQASM 3;\n{rest}", RuntimeError,
           "qasm: 2:10: this looks like an OpenQASM 3 program; only OpenQASM 2.0 is read")
          for rest in ("x = 1;", "#pragma zel", "@annotation\nh q;", "qubit q; \xcf\x80", "/* open")],
        ("OPENQASM 2.0; x = 1;", RuntimeError, "qasm: 1:17: unexpected character '='"),
        ('OPENQASM 1.0;', RuntimeError, "qasm: 1:10: unsupported OpenQASM version 1.0"),
        ('qreg q[1]; OPENQASM 2.0;', RuntimeError, "qasm: 1:12: the version must be the first statement"),
        # Operands are resolved before angles, and declarations are taken before any gate.
        ("h q[5]; qreg q;", RuntimeError, "qasm: 1:15: expected '[' after the register name, found ';'"),
        ("qreg q[1]; rx(nonsense) r[0];", RuntimeError, "qasm: 1:25: unknown register: r"),
        ("qreg q[1]; foo(1) q[0], q[0];", RuntimeError, "qasm: 1:12: unsupported gate: foo"),
        ("gate g a { x a; } qreg q[1]; gate ( a { };", RuntimeError, "qasm: 1:35: expected a gate name, found '('"),
    ],
)
def test_reader_refuses(source, error, message):
    with pytest.raises(error) as caught:
        read(source)
    assert str(caught.value) == message


def test_invalid_utf8_is_a_reader_error():
    # bytes reach the reader unchanged; messages stay valid text.
    for source, message in [
        (b"qreg q\xff[1];", "qasm: 1:7: invalid UTF-8 byte \\xff"),
        (b"qreg q[1];\nh q\xc3[0];", "qasm: 2:4: invalid UTF-8 byte \\xc3"),
        (b"qreg q[1]; \xcf\x80 q[0];", "qasm: 1:12: unexpected character '\u03c0'"),
    ]:
        with pytest.raises(RuntimeError) as caught:
            zel.from_qasm(source)
        assert str(caught.value) == message
    # Comments and strings may hold any UTF-8 text.
    assert zel.from_qasm('include "qelib1.inc"; // π\nqreg q[1]; /* é */ h q[0];'.encode()).n_qubits == 1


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
        ("gate g a {} qreg q[1]; g q[0];", []),
        ("gate g() a { x a; } qreg q[1]; g q[0]; g() q[0];", ["x q[0];", "x q[0];"]),
        ("gate g a,b { barrier a,b; cx a,b; } qreg q[2]; g q[0],q[1];", ["barrier q[0],q[1];", "cx q[0],q[1];"]),
        ("gate g(t) a { rz((t)^2 + sin(t)) a; } qreg q[1]; g(0.5) q[0];", [f"rz({0.5 ** 2 + math.sin(0.5):.15g}) q[0];"]),
    ],
)
def test_user_gate_cases(source, lines):
    assert body(read(source).decompose()) == lines


def test_a_definition_named_like_a_built_in_gate_is_never_used():
    assert body(read("gate h a { x a; } qreg q[1]; h q[0];")) == ["h q[0];"]


@pytest.mark.parametrize(
    "source, message",
    [
        ("gate g {", "1:8: expected a qubit name, found '{'"),
        ("gate (x) a { }", "1:6: expected a gate name, found '('"),
        ("gate 2g a { }", "1:6: expected a gate name, found '2'"),
        ("gate g(x a { }", "1:10: expected ')' after the parameters of g, found 'a'"),
        ("gate g a", "1:9: expected '{' to open the body of g, found end of input"),
        ("gate g a { x a;", "1:16: gate: missing '}' in g"),
        ("gate g() a { x a; } qreg q[1];\ng(1) q[0];", "2:1: g: expected 0 parameters"),
        ("gate g(t) a { rx(t) a; } qreg q[1]; g q[0];", "1:37: g: expected 1 parameters"),
        ("gate g a,b { cx a,b; } qreg q[1]; g q[0];", "1:35: g: expected 2 qubits"),
        # Errors inside a body point into the body.
        ("gate g a { h a[0]; } qreg q[1]; g q[0];", "1:14: g: unknown qubit a[0]"),
        ("gate g a {\n  rx(oops) a;\n}\nqreg q[1]; g q[0];", "2:6: unknown identifier in angle: oops"),
        ("gate g a { measure a -> c[0]; }", "1:12: measure is not allowed inside a gate body"),
        ("gate g a { reset a; }", "1:12: reset is not allowed inside a gate body"),
        ("gate g a { g a; } qreg q[1]; g q[0];", "1:1: gate g is used inside its own definition"),
        ("gate f a { g a; } gate g a { f a; } qreg q[1]; f q[0];", "1:1: gate f is used inside its own definition"),
        ("gate g a { x a; } gate g a { y a; }", "1:19: gate g is already defined"),
        ("opaque g a; gate g a { y a; }", "1:13: gate g is already defined"),
    ],
)
def test_user_gate_failures(source, message):
    with pytest.raises(RuntimeError) as caught:
        read(source)
    assert str(caught.value) == "qasm: " + message


def test_duplicate_operands_of_a_user_gate_are_a_circuit_error():
    with pytest.raises(ValueError, match="^zel: a gate cannot act on qubit 0 more than once$"):
        read("gate g a,b { cx a,b; } qreg q[1]; g q[0],q[0];")


def test_unused_definitions_are_only_checked_for_syntax():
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


# Corpus files the reader refuses, with the start of the message (the place follows "qasm: ").
CORPUS_OUTCOMES = {
    # These three use registers q and c that they never declare; other readers refuse them too.
    "small/vqe_uccsd_n4/vqe_uccsd_n4.qasm": "unknown register: q",
    "small/vqe_uccsd_n6/vqe_uccsd_n6.qasm": "unknown register: q",
    "small/vqe_uccsd_n8/vqe_uccsd_n8.qasm": "unknown register: q",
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
        assert str(caught.value).split(": ", 2)[2] == expected_error
        return
    circuit = read(text)
    written = zel.to_qasm(circuit)
    again = read(written)
    assert (again.n_qubits, again.n_clbits) == (circuit.n_qubits, circuit.n_clbits)
    assert zel.to_qasm(again) == written
    if circuit.n_qubits <= 16 and not circuit.dynamic:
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


# ---- reset and classical conditions --------------------------------------------------------

def test_reset_and_conditions_read_into_dynamic_operations():
    c = read("qreg q[2]; qreg r[1]; creg a[2]; creg b[1]; reset q; h q[0]; measure q[0] -> a[1]; "
             "if(a==2) x r[0]; if(b==1) cx q, r[0]; if(a==3) measure q[1] -> b[0];")
    assert c.dynamic and (c.n_qubits, c.n_clbits) == (3, 3)
    ops = list(c)
    assert [op.name for op in ops] == ["reset", "reset", "h", "measure", "if_test", "if_test", "if_test", "if_test"]
    assert [(list(op.clbits), op.value, list(op.qubits)) for op in ops[4:]] == [
        ([0, 1], 2, [2]), ([2], 1, [0, 2]), ([2], 1, [1, 2]), ([0, 1], 3, [1])]
    assert [(op.name, list(op.qubits)) for op in ops[4].sub] == [("x", [0])]
    assert [(op.name, list(op.qubits)) for op in ops[5].sub] == [("cx", [0, 1])]
    assert [(op.name, list(op.qubits), op.clbit) for op in ops[7].sub] == [("measure", [0], 2)]
    text = zel.to_qasm(c)
    assert body(c) == ["reset q[0];", "reset q[1];", "h q[0];", "measure q[0] -> a[1];", "if(a==2) x r[0];",
                       "if(b==1) cx q[0],r[0];", "if(b==1) cx q[1],r[0];", "if(a==3) measure q[1] -> b[0];"]
    assert zel.to_qasm(read(text)) == text


@pytest.mark.parametrize(
    "source, dynamic",
    [
        # A measured qubit used again: OpenQASM collapses at the measurement.
        ("qreg q[1]; creg c[2]; h q[0]; measure q[0] -> c[0]; h q[0]; measure q[0] -> c[1];", True),
        ("gate g a { h a; } qreg q[1]; creg c[2]; h q[0]; measure q[0] -> c[0]; g q[0]; measure q[0] -> c[1];",
         True),
        ("qreg q[2]; creg c[2]; h q; measure q -> c; cx q[0],q[1];", True),
        # Final measurements, also when other qubits, barriers or more measurements follow them.
        ("qreg q[2]; creg c[2]; h q[0]; cx q[0],q[1]; measure q -> c;", False),
        ("qreg q[3]; creg c[3]; h q[0]; measure q[0] -> c[0]; cx q[1],q[2]; barrier q; measure q[0] -> c[2];",
         False),
    ],
)
def test_a_qubit_used_after_its_measurement_reads_as_dynamic(source, dynamic):
    c = read(source)
    assert c.dynamic == dynamic
    again = read(zel.to_qasm(c))
    assert again.dynamic == dynamic and again == c


def test_mid_circuit_measurements_of_a_program_collapse_and_final_ones_keep_their_bits():
    text = "qreg q[1]; creg c[2]; h q[0]; measure q[0] -> c[0]; h q[0]; measure q[0] -> c[1];"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # read as dynamic, nothing is deferred to warn about
        counts = zel.counts(read(text), 4000, seed=3)
    assert sorted(counts) == ["00", "01", "10", "11"]
    assert all(abs(n / 4000 - 0.25) < 0.04 for n in counts.values()), counts
    # A program whose measurements are final is the static circuit built in code, with its seeded bits.
    final = read("qreg q[3]; creg c[3]; h q[0]; cx q[0],q[1]; ry(0.3) q[2]; measure q -> c;")
    built = zel.Circuit(3)
    built.h(0)
    built.cx(0, 1)
    built.ry(2, 0.3)
    built.measure_all()
    assert not final.dynamic and final == built
    assert zel.counts(final, 1000, seed=9) == zel.counts(built, 1000, seed=9)
    assert zel.sample_many(final, 50, seed=2).tobytes() == zel.sample_many(built, 50, seed=2).tobytes()


@pytest.mark.parametrize(
    "source, message",
    [
        ("qreg q[1]; creg c[2]; if(c==4) x q[0];", "1:26: if: value 4 does not fit in register c of 2 bits"),
        ("qreg q[1]; creg c[0]; if(c==0) x q[0];", "1:26: if: register c has 0 bits; a condition reads 1 to 64"),
        ("qreg q[1]; creg c[65]; if(c==0) x q[0];", "1:27: if: register c has 65 bits; a condition reads 1 to 64"),
        ("qreg q[1]; creg c[1]; if(q==0) x q[0];", "1:26: q is a quantum register"),
        ("qreg q[1]; creg c[1]; if(c[0]==1) x q[0];",
         "1:26: this looks like an OpenQASM 3 program; only OpenQASM 2.0 is read"),
        ("qreg q[1]; creg c[1]; if(c=1) x q[0];", "1:27: unexpected character '='"),
        ("qreg q[1]; creg c[1]; if(c==1 x q[0];", "1:31: expected ')' after the condition, found 'x'"),
        ("qreg q[1]; creg c[1]; if(c==1) barrier q;", "1:32: barrier cannot be conditioned"),
        ("qreg q[1]; creg c[1]; if(c==1) if(c==1) x q[0];", "1:32: if cannot be conditioned"),
        ("qreg q[2]; creg c[1]; if(c==1) cx q[0],q[0];", None),
        ("qreg q[1]; reset q[0] q[0];", "1:23: expected ';' after 'q[0]', found 'q'"),
    ],
)
def test_condition_failures(source, message):
    if message is None:
        with pytest.raises(ValueError, match="more than once"):
            read(source)
        return
    with pytest.raises(RuntimeError) as caught:
        read(source)
    assert str(caught.value) == "qasm: " + message


def test_conditions_of_circuits_built_in_code_get_registers_of_their_own():
    correction = zel.Circuit(1)
    correction.x(0)
    c = zel.Circuit(3)
    c.h(0)
    c.measure(0, 1)
    c.measure(1, 2)
    c.if_test([1], 1, correction, [2])
    c.if_test([1, 2], 3, correction, [0])
    with pytest.raises(ValueError, match="whole classical register"):
        zel.to_qasm(c)  # bit 1 alone and bits 1-2 cannot both be registers
    d = zel.Circuit(3)
    d.measure(0, 1)
    d.measure(1, 2)
    d.if_test([1, 2], 3, correction, [0])
    d.measure(2, 4)
    assert zel.to_qasm(d).splitlines()[3:] == [
        "creg c0[1];", "creg c1[2];", "creg c2[2];", "measure q[0] -> c1[0];", "measure q[1] -> c1[1];",
        "if(c1==3) x q[0];", "measure q[2] -> c2[1];"]
    back = read(zel.to_qasm(d))
    assert back.n_clbits == 5 and [list(op.clbits) for op in back if op.name == "if_test"] == [[1, 2]]


# ---- register names ------------------------------------------------------------------------

def test_register_names_are_kept_and_written_back():
    text = (HEADER + "qreg data[2];\nqreg anc[1];\ncreg syn[1];\ncreg out[2];\n"
            "cx data[0],anc[0];\nmeasure anc[0] -> syn[0];\nmeasure data -> out;\n")
    c = read(text)
    assert zel.to_qasm(c) == text.replace("measure data -> out;", "measure data[0] -> out[0];\nmeasure data[1] -> out[1];")
    assert zel.to_qasm(c.decompose()) == zel.to_qasm(c)
    # A block named like a register gets another name.
    sub = zel.Circuit(1)
    sub.x(0)
    c.append(sub, [2], "anc")
    assert "gate block q0 {" in zel.to_qasm(c)
    # Measuring beyond the declared registers falls back to one register.
    c.measure(0, 5)
    assert "creg c[6];" in zel.to_qasm(c)
    assert "qreg q[" in zel.to_qasm(zel.Circuit(2)) and zel.to_qasm(read("qreg q[1]; creg c[1];")).endswith(
        "qreg q[1];\ncreg c[1];\n")


# ---- exact angles --------------------------------------------------------------------------

def test_exact_text_reads_back_to_the_same_doubles():
    rng = random.Random(12)
    c = zel.Circuit(2)
    angles = [rng.uniform(-7, 7) for _ in range(200)] + [math.pi / 3, -math.pi / 2, 0.1, -0.0, 0.0, 1e-300, 5e-324,
                                                         math.pi * 0.123, 2.5e-7, 1e300, math.inf, -math.inf]
    for a in angles:
        c.rz(0, a)
        c.cu(0, 1, a, -a, a / 3)
    back = read(zel.to_qasm(c, exact=True))
    assert back == c
    assert [str(op.params) for op in back] == [str(op.params) for op in c]  # -0.0 stays negative
    assert "rz(pi/3) q[0];" in zel.to_qasm(c, exact=True) and "rz(-0.0) q[0];" in zel.to_qasm(c, exact=True)
    # The default text rounds to 15 digits, as stored files expect.
    rounded = zel.Circuit(1)
    for a in angles[:200]:
        rounded.rz(0, a)
    assert read(zel.to_qasm(rounded)) != rounded
    nan = zel.Circuit(1)
    nan.rx(0, math.nan)
    for exact in (True, False):
        with pytest.raises(ValueError, match="NaN angle cannot be written"):
            zel.to_qasm(nan, exact=exact)
    # The default text wrote "inf" and "nan", which no reader takes.
    infinite = zel.Circuit(1)
    infinite.rx(0, math.inf)
    infinite.rz(0, -math.inf)
    assert body(infinite) == ["rx(1/0) q[0];", "rz(-1/0) q[0];"] and read(zel.to_qasm(infinite)) == infinite


# ---- Ctrl-C ----------------------------------------------------------------------------------

INTERRUPTED_QASM = textwrap.dedent(
    """
    import os, signal, threading, time
    import _zelpy as zel

    signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started with SIGINT ignored

    def latency(call):
        start = time.perf_counter()
        call()
        full = time.perf_counter() - start
        sent = []
        def fire():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Timer(full / 3, fire).start()
        try:
            while True:  # on a busy machine the call may end before the signal: it is made again
                call()
        except KeyboardInterrupt:
            return (time.perf_counter() - sent[0]) / full, full

    text = "qreg q[20];\\n" + "".join(f"rz(pi/{i % 7 + 1}) q[{i % 20}];\\ncx q[{i % 20}],q[{(i + 1) % 20}];\\n"
                                    for i in range(250000))
    print(*latency(lambda: zel.from_qasm(text)))
    wide = zel.from_qasm("qreg q[1000];\\n" + "rz(0.1) q;\\nh q;\\n" * 950)
    print(*latency(lambda: zel.to_qasm(wide, exact=True)))
    """
)


@pytest.mark.serial  # measures how soon it reacts: alone on the machine
def test_ctrl_c_stops_reading_and_writing():
    result = subprocess.run([sys.executable, "-c", INTERRUPTED_QASM], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, result.stderr
    for line in result.stdout.splitlines():
        ratio, full = line.split()
        # Two thirds of the call are left when the signal comes; a call that polls stops within a small
        # part of its length (about 0.05 here), and the bound leaves room for a busy machine.
        assert ratio != "None" and float(ratio) < 0.3, result.stdout


@pytest.mark.parametrize("angle", [418631319.3805721, 977726519.6856092, -485684127 * math.pi / 10, 1048577 * math.pi,
                                   3 * math.pi / 4])
def test_default_text_of_a_read_back_angle_is_the_same_text(angle):
    # Huge multiples of pi were written as fractions that, read back, no longer matched one.
    c = zel.Circuit(1)
    c.rz(0, angle)
    text = zel.to_qasm(c)
    assert zel.to_qasm(zel.from_qasm(text)) == text
