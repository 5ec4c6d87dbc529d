"""Looking inside a circuit: length, indexing, iteration, operation views and structural equality."""
import math
import random

import pytest

import _zelpy as zel
from circuits import random_circuit

NAN = float("nan")


def inner_block():
    sub = zel.Circuit(2, "inner")
    sub.h(0)
    sub.cx(0, 1)
    return sub


# (builder, name, qubits, params, clbit, label)
EVERY_NODE = [
    (lambda c: c.h(0), "h", (0,), (), None, ""),
    (lambda c: c.x(1), "x", (1,), (), None, ""),
    (lambda c: c.y(2), "y", (2,), (), None, ""),
    (lambda c: c.z(0), "z", (0,), (), None, ""),
    (lambda c: c.s(1), "s", (1,), (), None, ""),
    (lambda c: c.sdg(2), "sdg", (2,), (), None, ""),
    (lambda c: c.t(0), "t", (0,), (), None, ""),
    (lambda c: c.tdg(1), "tdg", (1,), (), None, ""),
    (lambda c: c.rx(2, 0.5), "rx", (2,), (0.5,), None, ""),
    (lambda c: c.ry(0, -0.0), "ry", (0,), (-0.0,), None, ""),
    (lambda c: c.rz(1, 3), "rz", (1,), (3.0,), None, ""),
    (lambda c: c.u(2, 1, 2, 3), "u", (2,), (1.0, 2.0, 3.0), None, ""),
    (lambda c: c.ch(0, 1), "ch", (0, 1), (), None, ""),
    (lambda c: c.cx(2, 0), "cx", (2, 0), (), None, ""),
    (lambda c: c.cy(1, 2), "cy", (1, 2), (), None, ""),
    (lambda c: c.cz(0, 2), "cz", (0, 2), (), None, ""),
    (lambda c: c.crx(0, 1, 0.1), "crx", (0, 1), (0.1,), None, ""),
    (lambda c: c.cry(1, 0, 0.2), "cry", (1, 0), (0.2,), None, ""),
    (lambda c: c.crz(2, 1, 0.3), "crz", (2, 1), (0.3,), None, ""),
    (lambda c: c.cu(0, 2, 0.1, 0.2, 0.3), "cu", (0, 2), (0.1, 0.2, 0.3), None, ""),
    (lambda c: c.cp(1, 2, math.inf), "cp", (1, 2), (math.inf,), None, ""),
    (lambda c: c.swap(2, 1), "swap", (2, 1), (), None, ""),
    (lambda c: c.ccx(0, 1, 2), "ccx", (0, 1, 2), (), None, ""),
    (lambda c: c.cswap(2, 0, 1), "cswap", (2, 0, 1), (), None, ""),
    (lambda c: c.measure(1, 4), "measure", (1,), (), 4, ""),
    (lambda c: c.barrier(), "barrier", (0, 1, 2), (), None, ""),
    (lambda c: c.barrier([2, 0], "cut"), "barrier", (2, 0), (), None, "cut"),
    (lambda c: c.probe(), "probe", (0, 1, 2), (), None, "\u03c80"),
    (lambda c: c.append(inner_block(), [2, 0]), "composite", (2, 0), (), None, "inner"),
]


@pytest.fixture
def every_node():
    c = zel.Circuit(3, "all")
    for build, *_ in EVERY_NODE:
        build(c)
    return c


def test_operations_show_every_field(every_node):
    assert len(every_node) == len(EVERY_NODE)
    for i, (_, name, qubits, params, clbit, label) in enumerate(EVERY_NODE):
        op = every_node[i]
        assert (op.name, op.qubits, op.params, op.clbit, op.label) == (name, qubits, params, clbit, label)
        assert [math.copysign(1, p) for p in op.params] == [math.copysign(1, p) for p in params]
        assert (op.sub is None) == (name != "composite")
    assert every_node[-1].sub == inner_block()


def test_indexing_and_iteration(every_node):
    n = len(every_node)
    ops = list(every_node)
    assert ops == [every_node[i] for i in range(n)]
    assert [every_node[-k] for k in range(1, n + 1)] == ops[::-1]
    for bad in [n, -n - 1, 2**63 - 1, -(2**63)]:
        with pytest.raises(IndexError):
            every_node[bad]
    with pytest.raises(TypeError):
        every_node[1.0]
    assert len(zel.Circuit(2)) == 0 and list(zel.Circuit(2)) == []


def test_operations_are_read_only_copies(every_node):
    op = every_node[0]
    block = every_node[-1]
    for attribute in ["name", "qubits", "params", "clbit", "label", "sub"]:
        with pytest.raises(AttributeError):
            setattr(op, attribute, None)
    # Views stay valid while the circuit grows, and changing a block's sub cannot reach the block.
    for _ in range(1000):
        every_node.h(0)
    assert (op.name, op.qubits) == ("h", (0,))
    sub = block.sub
    sub.x(1)
    assert every_node[len(EVERY_NODE) - 1].sub == inner_block()
    assert "<zel.Operation cx qubits=(2, 0)>" == repr(every_node[13])


def test_nested_blocks_are_reachable_through_sub():
    outer_sub = zel.Circuit(3, "mid")
    outer_sub.append(inner_block(), [1, 2], "deep")
    c = zel.Circuit(4)
    c.append(outer_sub, [3, 0, 1])
    inner = c[0].sub[0]
    assert (inner.name, inner.label, inner.qubits) == ("composite", "deep", (1, 2))
    assert inner.sub == inner_block()


def same_twice(build):
    a, b = zel.Circuit(3, "c"), zel.Circuit(3, "c")
    build(a)
    build(b)
    return a, b


@pytest.mark.parametrize(
    "build, other",
    [
        (lambda c: c.rx(0, 0.0), lambda c: c.rx(0, -0.0)),
        (lambda c: c.rx(0, NAN), lambda c: c.rx(0, 1.0)),
        (lambda c: c.cx(0, 1), lambda c: c.cx(1, 0)),
        (lambda c: c.barrier(), lambda c: c.barrier("x")),
        (lambda c: c.measure(0, 0), lambda c: c.measure(0, 1)),
        (lambda c: c.h(0), lambda c: (c.h(0), c.h(0))),
        (lambda c: c.append(inner_block(), [0, 1]), lambda c: c.append(inner_block(), [0, 1], "other")),
        (lambda c: c.append(inner_block(), [0, 1]), lambda c: c.append(zel.Circuit(2, "inner"), [0, 1])),
    ],
)
def test_equality_is_structural(build, other):
    a, b = same_twice(build)
    assert a == b and not a != b  # NaN angles compare by their bits
    changed = zel.Circuit(3, "c")
    other(changed)
    assert a != changed and not a == changed


def test_equality_sees_names_counts_and_foreign_objects():
    assert zel.Circuit(3, "a") != zel.Circuit(3, "b")
    assert zel.Circuit(3) != zel.Circuit(4)
    assert zel.Circuit(3) != "circuit" and zel.Circuit(3) != None  # noqa: E711
    with pytest.raises(TypeError):
        hash(zel.Circuit(1))
    c = random_circuit(random.Random(2), 5, 80, blocks=2)
    assert any(op.name == "composite" for op in c) and c.decompose() != c
