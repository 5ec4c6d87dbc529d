"""Symbolic parameters: builders, binding, errors, drawing, pickling and equality."""
import math
import pickle

import numpy as np
import pytest

import _zelpy as zel

theta, phi = zel.Parameter("theta"), zel.Parameter("phi")

# (builder, qubits, number of angles) for every builder that takes an angle.
ANGLE_BUILDERS = [("rx", 1, 1), ("ry", 1, 1), ("rz", 1, 1), ("u", 1, 3), ("crx", 2, 1), ("cry", 2, 1),
                  ("crz", 2, 1), ("cu", 2, 3), ("cp", 2, 1)]


def expressions(t, p):
    """Affine angles as written by users, on parameters or, for the reference, on floats."""
    return [t, 2 * t, t / 3 - p + 0.3, -t, 0.7 - (p + 0.1) * 2, (t - p) / 7]


def build(values):
    t, p = values
    c = zel.Circuit(3)
    c.h(0)
    angles = expressions(t, p)
    for i, (name, arity, n_angles) in enumerate(ANGLE_BUILDERS):
        getattr(c, name)(*[(i + k) % 3 for k in range(arity)], *[angles[(i + k) % len(angles)] for k in range(n_angles)])
    sub = zel.Circuit(2, "layer")
    sub.ry(0, t / 5)
    sub.crz(1, 0, p - t)
    c.append(sub, [2, 0])
    return c


def test_binding_gives_the_bits_of_building_with_floats():
    symbolic = build((theta, phi))
    assert symbolic.parameters == [theta, phi]
    for values in [(0.4, -1.3), (3.0, 1e-9), (-2.5, 7.25)]:
        floats = build(values)
        for bound in [symbolic.bind(list(values)), symbolic.bind({"theta": values[0], phi: values[1]}),
                      symbolic.bind({phi: values[1]}).bind({theta: values[0]})]:
            assert bound == floats and bound.parameters == []
            assert np.asarray(zel.run(bound)).tobytes() == np.asarray(zel.run(floats)).tobytes()
            assert zel.sample(bound, seed=3) == zel.sample(floats, seed=3)


def test_parameters_in_order_of_first_appearance_through_blocks():
    a, b, c_ = zel.Parameter("a"), zel.Parameter("b"), zel.Parameter("c")
    inner = zel.Circuit(1)
    inner.rz(0, b + c_)
    outer = zel.Circuit(2)
    outer.rx(1, a)
    outer.append(inner, [0])
    outer.ry(0, a - b)
    assert outer.parameters == [a, b, c_]
    assert outer.decompose().parameters == [a, b, c_]
    assert outer[0].params == (a,) and outer[2].params == (a - b,)
    assert zel.Parameter("a") == a and hash(zel.Parameter("a")) == hash(a)


@pytest.mark.parametrize("call", [
    lambda c: zel.run(c), lambda c: zel.run_with_probes(c), lambda c: zel.sample(c, seed=1),
    lambda c: zel.sample_many(c, 4, seed=1), lambda c: zel.counts(c, 4), lambda c: zel.expval(c, "ZZ"),
    lambda c: zel.to_qasm(c), lambda c: zel.expval(c, "ZZ", method="stabilizer"),
    # Each way into the engines, not only the default one, must see the symbol.
    lambda c: zel.run(c, initial_state=[0, 1, 0, 0]), lambda c: zel.run(c, fusion="wide"),
    lambda c: zel.run(c, precision="single"), lambda c: zel.run_with_probes(c, fusion="wide"),
    lambda c: zel.unitary(c), lambda c: zel.run(c, method="density_matrix"),
])
def test_unbound_circuits_name_their_first_parameter(call):
    c = zel.Circuit(2)
    sub = zel.Circuit(1)
    sub.rz(0, phi)
    c.append(sub, [1])
    c.rx(0, theta)
    c.measure_all()
    with pytest.raises(ValueError, match="parameter 'phi' is unbound"):
        call(c)


def rotation_of(angle):
    c = zel.Circuit(1)
    c.rx(0, angle)
    return c


def conditioned_rotation(angle):
    """Bit 0 a coin; qubit 1 rotated by `angle` only when it came up 1, then measured into bit 1."""
    c = zel.Circuit(2)
    c.h(0)
    c.measure(0, 0)
    body = zel.Circuit(1)
    body.rx(0, angle)
    c.if_test([0], 1, body, [1])
    c.measure(1, 1)
    return c


def test_a_parameter_inside_an_if_test_is_collected_and_bound():
    symbolic = conditioned_rotation(theta)
    nested = zel.Circuit(2)
    nested.append(symbolic, [0, 1], clbits=[0, 1])
    for c in (symbolic, nested):
        assert c.parameters == [theta]
        assert c.bind({"theta": 0.5}).parameters == []
    for value in (0.0, 1.2, math.pi):
        floats = conditioned_rotation(value)
        assert symbolic.bind([value]) == symbolic.bind({theta: value}) == floats
        assert nested.bind([value]).decompose() == floats
        expected = zel.counts(floats, 2000, seed=4)
        assert zel.counts(symbolic, 2000, seed=4, params=[value]) == expected
        assert zel.counts(nested, 2000, seed=4, params={"theta": value}) == expected
        assert np.asarray(zel.run(symbolic, method="density_matrix", params=[value])).tobytes() == \
            np.asarray(zel.run(floats, method="density_matrix")).tobytes()
    # rx(0) never flips qubit 1, rx(pi) always does when the body runs.
    assert set(zel.counts(symbolic, 500, seed=1, params=[0.0])) == {"00", "01"}
    assert set(zel.counts(symbolic, 500, seed=1, params=[math.pi])) == {"00", "11"}
    assert "rx(pi)" in zel.to_qasm(symbolic.bind([math.pi]))


@pytest.mark.parametrize("call", [
    lambda c: zel.run(c, seed=1), lambda c: zel.counts(c, 10, seed=1), lambda c: zel.sample(c, seed=1),
    lambda c: zel.run(c, method="density_matrix"), lambda c: zel.to_qasm(c), lambda c: zel.run_with_probes(c, seed=1),
])
def test_an_unbound_parameter_inside_an_if_test_is_refused(call):
    with pytest.raises(ValueError, match="parameter 'theta' is unbound"):
        call(conditioned_rotation(theta))


def collapsing_rotations(angle):
    c = zel.Circuit(1, dynamic=True)
    c.rx(0, angle)
    c.measure(0, 0)
    c.rx(0, angle)
    c.measure(0, 1)
    return c


def test_binding_keeps_the_dynamic_flag_also_inside_blocks():
    c = collapsing_rotations(theta)
    host = zel.Circuit(1)
    host.append(c, [0], clbits=[0, 1])
    assert c.dynamic and host.dynamic
    for bound in (c.bind([1.2]), c.bind({"theta": 1.2}), host.bind([1.2]), host.bind({theta: 1.2})):
        assert bound.dynamic
    assert c.bind([1.2]) == collapsing_rotations(1.2)
    # Collapse between the rotations: at 1.2, bits 01 and 10 together take sin(0.6)^2 of the shots,
    # which deferring the first measurement would give none of.
    s = math.sin(0.6) ** 2
    expected = {"00": (1 - s) ** 2, "01": s * s, "10": (1 - s) * s, "11": s * (1 - s)}
    shots = 20000
    for circuit in (c, host):
        for got in (zel.counts(circuit, shots, seed=6, params=[1.2]),
                    zel.counts(circuit, shots, seed=6, params=np.array([[1.2]]))[0]):
            assert got == zel.counts(collapsing_rotations(1.2), shots, seed=6)
            for key, p in expected.items():
                assert abs(got.get(key, 0) / shots - p) < 5 * math.sqrt(p * (1 - p) / shots), (key, got)


def test_bad_expressions_and_bindings():
    with pytest.raises(ValueError, match="not an affine"):
        theta * phi
    with pytest.raises(ValueError, match="affine"):
        theta / phi
    with pytest.raises(TypeError):
        1 / theta
    with pytest.raises(TypeError):
        theta + "x"
    with pytest.raises(ValueError, match="must not be empty"):
        zel.Parameter("")
    # Messages quote names, and a NUL would cut them short.
    with pytest.raises(ValueError, match="^zel: a parameter name must not contain a NUL character$"):
        zel.Parameter("a\0b")
    for lookup in (lambda c: c.bind({"a\0b": 1.0}), lambda c: zel.expval(c, "Z", params={"a\0b": 1.0})):
        with pytest.raises(ValueError, match=r"no parameter (is named )?'a\\x00b'$"):
            lookup(rotation_of(theta))
    c = zel.Circuit(1)
    c.rx(0, theta)
    with pytest.raises(ValueError, match="no parameter 'nope'"):
        c.bind({"nope": 1.0})
    with pytest.raises(ValueError, match="bind expects 1 values, got 2"):
        c.bind([1.0, 2.0])
    with pytest.raises(TypeError):
        c.rx(0, "theta")


@pytest.mark.parametrize("kind, qubits, label", [
    ("p", [0], "P(theta)"), ("rxx", [0, 1], "Rxx(theta)"), ("ryy", [0, 1], "Ryy(theta)"),
    ("rzz", [0, 1], "Rzz(theta)"), ("rzx", [0, 1], "Rzx(theta)"), ("cp", [0, 1], "P(theta)"),
])
def test_every_symbolic_angle_is_drawn_by_its_name(kind, qubits, label):
    # p and the two-qubit rotations once drew the placeholder value "nan" of an unbound angle.
    c = zel.Circuit(2)
    getattr(c, kind)(*qubits, theta)
    text = c.draw()
    assert label in text and "nan" not in text


def test_drawing_shows_names_and_pickling_keeps_expressions():
    c = build((theta, phi))
    text = str(c)
    assert "Rx(theta)" in text and "(theta/3 - phi + 0.3)" in text
    back = pickle.loads(pickle.dumps(c))
    assert back == c and back.parameters == [theta, phi]
    assert back.bind([0.1, 0.2]) == c.bind([0.1, 0.2])
    assert c != build((theta, zel.Parameter("other")))
    e = theta / 3 - phi + 0.3
    assert pickle.loads(pickle.dumps(e)) == e and pickle.loads(pickle.dumps(theta)).name == "theta"
    assert str(e) == "theta/3 - phi + 0.3" and repr(theta) == "Parameter(theta)"
