"""The fuzz harnesses' registry of refusals matches what the library raises."""
import pathlib
import sys

import pytest

import _zelpy as zel

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fuzz"))
from refusals import is_refusal  # noqa: E402


def raised(call):
    try:
        call()
    except Exception as error:  # noqa: BLE001: the error itself is under test
        return error
    pytest.fail("nothing was raised")


def noisy():
    c = zel.Circuit(3)
    c.x_error(2, 0.1)
    return c


def unbound():
    c = zel.Circuit(1)
    c.rx(0, zel.Parameter("t"))
    return c


def measuring_block():
    m = zel.Circuit(1)
    m.measure(0, 0)
    c = zel.Circuit(1)
    c.append(m, [0], "in\0ner")
    return c


def nan_angle():
    c = zel.Circuit(1)
    c.rx(0, float("nan"))
    return c


@pytest.mark.parametrize("operation, call", [
    ("to_qasm", lambda: zel.to_qasm(noisy())),
    ("to_qasm", lambda: zel.to_qasm(unbound())),
    ("to_qasm", lambda: zel.to_qasm(measuring_block())),
    ("to_qasm", lambda: zel.to_qasm(nan_angle(), exact=True)),
    ("from_qasm", lambda: zel.from_qasm("OPENQASM 2.0;\nqreg q[1];\nfoo q[0];\n")),
    ("from_qasm", lambda: zel.from_qasm("OPENQASM 3;\nx = 1;\n")),
    ("setstate", lambda: zel.Circuit.__new__(zel.Circuit).__setstate__(b"\x07junk")),
    ("setstate", lambda: zel.DensityMatrix.__new__(zel.DensityMatrix).__setstate__(b"")),
    ("unbuilt", lambda: zel.Circuit.__new__(zel.Circuit).decompose()),
], ids=["noise", "unbound", "measure in a block", "NaN", "unknown gate", "version 3", "circuit bytes",
        "density matrix bytes", "unbuilt"])
def test_documented_refusals_are_recognised(operation, call):
    error = raised(call)
    assert is_refusal(error, operation), repr(error)


def test_a_refusal_is_its_type_and_its_whole_message_not_a_prefix():
    error = raised(lambda: zel.to_qasm(noisy()))
    assert not is_refusal(RuntimeError(str(error)), "to_qasm")
    assert not is_refusal(ValueError("to_qasm: something else went wrong"), "to_qasm")
    # The text this refusal had in an earlier build, under the reader's prefix.
    assert not is_refusal(ValueError("qasm" + str(error).removeprefix("to_qasm")), "to_qasm")
