"""What users meet at the edges of the Python surface: measurements that a static circuit cannot count,
shot counts that need no work, argument checks before allocation, and messages that say what was meant."""
import os
import signal
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import _zelpy as zel


def run_child(script, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})


def measuring_block(label="m"):
    """The probe's example: a block that flips a qubit and measures it into bit 6, appended to a
    static circuit whose own register stays empty."""
    b = zel.Circuit(1)
    b.x(0)
    b.measure(0, 6)
    c = zel.Circuit(1)
    c.append(b, [0], label)
    return c


def nested_measuring_block():
    inner = measuring_block("inner")
    outer = zel.Circuit(2)
    outer.h(1)
    outer.append(inner, [1], "outer")
    outer.measure(0, 0)
    return outer


# --- measurements inside blocks ------------------------------------------------------------------

@pytest.mark.parametrize("circuit, where", [
    (measuring_block(), "measure at position 1 of block 'm' at position 0"),
    (nested_measuring_block(), "measure at position 1 of block 'inner' at position 0 of block 'outer' at position 1"),
])
def test_to_qasm_refuses_a_measurement_inside_a_block_and_names_it(circuit, where):
    with pytest.raises(ValueError) as caught:
        zel.to_qasm(circuit)
    assert where in str(caught.value)
    assert "decompose()" in str(caught.value)
    # Decomposing until no block measures gives text that reads back.
    while True:
        try:
            text = zel.to_qasm(circuit)
            break
        except ValueError:
            circuit = circuit.decompose()
    assert zel.from_qasm(text).n_clbits == circuit.n_clbits


SAMPLERS = {
    "sample": lambda c: zel.sample(c, seed=1),
    "sample_many": lambda c: zel.sample_many(c, 5, seed=1),
    "counts": lambda c: zel.counts(c, 5, seed=1),
    "sample stabilizer": lambda c: zel.sample(c, seed=1, method="stabilizer"),
}


@pytest.mark.parametrize("call", SAMPLERS.values(), ids=SAMPLERS.keys())
def test_sampling_a_block_measurement_warns_once_per_call(call):
    assert issubclass(zel.BlockMeasurementWarning, UserWarning)
    for circuit in (measuring_block(), nested_measuring_block()):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call(circuit)
            call(circuit)
        assert [w.category for w in caught] == [zel.BlockMeasurementWarning] * 2
        text = str(caught[0].message)
        assert "dynamic=True" in text and "decompose()" in text and "measure at position 1 of block '" in text
        assert caught[0].filename == __file__  # points at the caller's line, not inside zel
    # Top-level measurements and blocks without one are quiet.
    quiet = zel.Circuit(2)
    block = zel.Circuit(1)
    block.h(0)
    quiet.append(block, [1], "h")
    quiet.measure_all()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call(quiet)


def test_the_warning_can_be_made_an_error_and_the_results_are_unchanged():
    c = measuring_block()
    with warnings.catch_warnings():
        warnings.simplefilter("error", zel.BlockMeasurementWarning)
        with pytest.raises(zel.BlockMeasurementWarning):
            zel.counts(c, 3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zel.BlockMeasurementWarning)
        assert zel.sample(c) == []
        assert zel.counts(c, 3) == {"": 3}
        assert zel.sample(c.decompose(), seed=3) == [0] * 6 + [1]


# --- shot counts that need no simulation, and checks before allocation ----------------------------

def test_no_classical_bits_answer_at_once_in_a_child():
    # Looping over every shot would take years; the child is stopped after a minute if it hangs.
    result = run_child("""
        import warnings
        import _zelpy as zel
        c = zel.Circuit(2)
        c.h(0); c.t(1)
        for method in ("auto", "statevector"):
            rows = zel.sample_many(c, 2**62, method=method)
            print(rows.shape, rows.dtype)
            print(zel.counts(c, 2**64 - 1, method=method), zel.counts(c, 0, seed=1, method=method))
        print(zel.counts(zel.Circuit(3), 2**63, method="stabilizer"))
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == lines[2] == f"({2**62}, 0) uint8"
    assert lines[1] == lines[3] == f"{{'': {2**64 - 1}}} {{}}"
    assert lines[4] == f"{{'': {2**63}}}"


def test_sample_many_checks_every_argument_before_allocating():
    t = zel.Circuit(3)
    t.h(0)
    t.t(2)
    t.measure_all()
    wide = zel.Circuit(64)
    wide.measure_all()
    for shots in (2**40, 2**62):
        with pytest.raises(ValueError, match="first non-Clifford gate is t at position 1"):
            zel.sample_many(t, shots, method="stabilizer")
        with pytest.raises(ValueError, match="at most 63 qubits"):
            zel.sample_many(wide, shots, method="statevector")
        with pytest.raises(ValueError, match="^method must be"):
            zel.sample_many(t, shots, method="tableau")
    with pytest.raises(TypeError, match="shots must be a non-negative integer, not float"):
        zel.sample_many(t, 2.0**40, method="stabilizer")


# --- messages --------------------------------------------------------------------------------------

def test_the_stabilizer_message_names_the_first_non_clifford_gate_where_it_sits():
    inner = zel.Circuit(2)
    inner.cx(0, 1)
    inner.crz(0, 1, 0.3)
    outer = zel.Circuit(3)
    outer.h(0)
    outer.append(inner, [2, 0], "layer")
    outer.t(1)  # later in program order than the crz
    for call in (lambda: zel.sample(outer, method="stabilizer"), lambda: zel.expval(outer, "ZZZ", method="stabilizer"),
                 lambda: zel.counts(outer, 2, method="stabilizer")):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == ('method="stabilizer" needs a Clifford circuit, but its first non-Clifford gate is '
                                     "crz at position 1 of block 'layer' at position 1; "
                                     'use method="auto" or method="statevector"')


@pytest.mark.parametrize("target", [zel.run(zel.Circuit(2)), zel.Circuit(2)], ids=["state", "circuit"])
def test_hamiltonian_mistakes_say_what_was_expected(target):
    with pytest.raises(TypeError) as caught:
        zel.expval(target, [(0.5, "ZI"), ("ZZ", 0.5)])
    message = str(caught.value)
    assert "(coefficient, pauli)" in message and "term 1 is ('ZZ', 0.5)" in message
    assert "Overloaded" not in message and "Invoked with" not in message
    with pytest.raises(TypeError, match="not a dict"):
        zel.expval(target, {"ZZ": 0.5})
    # The right order still works, tuples and lists alike.
    assert zel.expval(target, [(0.5, "ZZ"), [2, "IZ"]]) == 2.5


def an_operation():
    c = zel.Circuit(1)
    c.h(0)
    return c[0]


@pytest.mark.parametrize("owner, name", [
    (zel.Circuit(1), "n_qubits"), (zel.Circuit(1), "n_clbits"), (zel.Circuit(1), "name"),
    (an_operation(), "qubits"), (an_operation(), "name"),
])
def test_read_only_properties_name_themselves(owner, name):
    with pytest.raises(AttributeError) as caught:
        setattr(owner, name, 3)
    assert f"'{name}'" in str(caught.value)


def test_a_float_where_an_index_belongs_says_an_int_was_expected():
    c = zel.Circuit(3)
    calls = [lambda: c.h(1.0), lambda: c.cx(0, 2 / 1), lambda: c.rx(0.0, 0.5), lambda: c.measure(0, 1.5),
             lambda: c.barrier([0, np.float64(1)]), lambda: zel.Circuit(2.0), lambda: zel.run(c)[0.0]]
    for call in calls:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value).startswith("expected an int (a qubit, a classical bit or a count), not the float")
        assert "Invoked with" not in str(caught.value)
    assert len(c) == 0  # nothing was added
    c.h(np.int64(2))  # integer types still convert
    c.rx(0, 1)  # and ints still serve as angles
    assert [op.qubits for op in c] == [(2,), (0,)]
