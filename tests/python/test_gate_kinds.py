"""The operation table as Python sees it: zel.gate_kinds() and the gate reference generated from it."""
import itertools
import math
import pathlib
import random
import runpy

import numpy as np
import pytest

import zel

ROOT = pathlib.Path(__file__).resolve().parents[2]


def fixed_width_gates():
    return [k for k in zel.gate_kinds() if k.unitary and k.n_qubits]


@pytest.mark.parametrize("kind", fixed_width_gates(), ids=lambda k: k.name)
def test_each_matrix_is_what_the_builder_runs(kind):
    rng = random.Random(kind.name)
    params = [rng.uniform(-7, 7) for _ in range(kind.n_params)]
    circuit = zel.Circuit(kind.n_qubits)
    getattr(circuit, kind.name)(*range(kind.n_qubits), *params)
    np.testing.assert_allclose(kind.matrix(params), zel.unitary(circuit), atol=1e-12)


def test_records_name_every_kind_a_circuit_can_hold():
    kinds = {k.name: k for k in zel.gate_kinds()}
    for name in ("h", "cx", "sx", "ecr", "ccz", "mcx", "unitary", "measure", "reset", "depolarize2", "kraus"):
        assert name in kinds
    assert kinds["ecr"].clifford and not kinds["t"].clifford
    assert kinds["rz"].diagonal and kinds["cx"].diagonal_operands == (0,)
    assert kinds["s"].inverse == "partner" and kinds["s"].inverse_kind == "sdg"
    assert kinds["sx"].clifford_steps == [("h", (0,)), ("s", (0,)), ("h", (0,))]
    assert kinds["depolarize1"].channel and kinds["depolarize1"].clifford
    # Every name the table gives is one Circuit.count_ops would report.
    c = zel.Circuit(2)
    c.ecr(0, 1)
    assert set(c.count_ops()) <= set(kinds)


def test_records_are_read_only_and_matrix_checks_its_angles():
    rx = next(k for k in zel.gate_kinds() if k.name == "rx")
    with pytest.raises(AttributeError):
        rx.name = "ry"
    np.testing.assert_allclose(rx.matrix([math.pi]), [[0, -1j], [-1j, 0]], atol=1e-15)
    with pytest.raises(ValueError, match="rx takes 1 angles, got 0"):
        rx.matrix()
    mcx = next(k for k in zel.gate_kinds() if k.name == "mcx")
    with pytest.raises(ValueError, match="mcx has no matrix of fixed width"):
        mcx.matrix()


def test_the_gate_reference_is_fresh():
    generator = runpy.run_path(str(ROOT / "scripts" / "gate_reference.py"))
    assert (ROOT / "docs" / "gates.md").read_text(encoding="utf-8") == generator["render"](), (
        "docs/gates.md is stale: run python scripts/gate_reference.py"
    )


def test_cirq_reads_back_every_fixed_kind_of_the_table():
    # The numeric recogniser builds its candidates from the table, so a kind added there (csx was missing
    # from the hand-written list, and came back as a dense unitary) reads back as itself.
    pytest.importorskip("cirq")
    from zel.cirq import from_cirq, to_cirq

    for kind in zel.gate_kinds():
        if not (kind.unitary and kind.n_qubits and not kind.n_params):
            continue
        # Every operand order: the recogniser tries each order that gives another matrix.
        for qubits in itertools.permutations(range(kind.n_qubits)):
            c = zel.Circuit(kind.n_qubits)
            c.barrier()  # keeps every qubit in the Cirq circuit, in order
            getattr(c, kind.name)(*qubits)
            back = from_cirq(to_cirq(c))
            assert back.count_ops() == {kind.name: 1}, (kind.name, qubits)
            np.testing.assert_allclose(zel.unitary(back), zel.unitary(c), atol=1e-12)
