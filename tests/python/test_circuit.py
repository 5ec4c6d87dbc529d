"""The circuit model and the core classes as Python sees them."""
import pytest

import _zelpy as zel
from growth import growth


def snapshot(circuit):
    """Everything Python can observe of a circuit."""
    return (circuit.n_qubits, circuit.n_clbits, zel.to_qasm(circuit), str(circuit))


def test_construction_and_repr():
    c = zel.Circuit(3)
    assert (c.n_qubits, c.n_clbits, c.name) == (3, 0, "")
    assert repr(c) == "<zel.Circuit n_qubits=3>"
    assert zel.Circuit(2, "bell").name == "bell"
    assert zel.Circuit(2, name="bell").name == "bell"
    with pytest.raises(AttributeError):
        c.n_qubits = 4


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda c: c.h(5), IndexError, "zel: qubit index 5 is out of range for a 3-qubit circuit"),
        (lambda c: c.cx(1, 1), ValueError, "zel: a gate cannot act on qubit 1 more than once"),
        (lambda c: c.ccx(5, 5, 0), IndexError, "zel: qubit index 5 is out of range for a 3-qubit circuit"),
        (lambda c: c.cswap(0, 2, 3), IndexError, "zel: qubit index 3 is out of range for a 3-qubit circuit"),
        (lambda c: c.barrier([2, 0, 2]), ValueError, "zel: a gate cannot act on qubit 2 more than once"),
        (lambda c: c.measure(7, 0), IndexError, "zel: qubit index 7 is out of range for a 3-qubit circuit"),
        (lambda c: c.cu(0, 0, 1.0, 2.0, 3.0), ValueError, "zel: a gate cannot act on qubit 0 more than once"),
        (lambda c: c.cp(2, 9, 1.0), IndexError, "zel: qubit index 9 is out of range for a 3-qubit circuit"),
        (lambda c: c.append(zel.Circuit(2), [0]), ValueError, "zel: append expects 2 qubits, got 1"),
        (lambda c: c.append(zel.Circuit(2), [1, 1]), ValueError, "zel: a gate cannot act on qubit 1 more than once"),
        (lambda c: c.append(zel.Circuit(2), [0, 5]), IndexError, "zel: qubit index 5 is out of range for a 3-qubit circuit"),
    ],
)
def test_failed_builders_raise_and_leave_the_circuit_unchanged(build, error, message):
    c = zel.Circuit(3)
    c.h(0)
    c.measure(1, 4)
    before = snapshot(c)
    with pytest.raises(error) as caught:
        build(c)
    assert str(caught.value) == message
    assert snapshot(c) == before


def test_every_builder_checks_its_range_on_an_empty_register():
    c = zel.Circuit(0)
    builders = [
        lambda: c.h(0), lambda: c.x(0), lambda: c.y(0), lambda: c.z(0), lambda: c.s(0), lambda: c.sdg(0),
        lambda: c.t(0), lambda: c.tdg(0), lambda: c.rx(0, 1), lambda: c.ry(0, 1), lambda: c.rz(0, 1),
        lambda: c.u(0, 1, 2, 3), lambda: c.ch(0, 1), lambda: c.cx(0, 1), lambda: c.cy(0, 1), lambda: c.cz(0, 1),
        lambda: c.crx(0, 1, 1), lambda: c.cry(0, 1, 1), lambda: c.crz(0, 1, 1), lambda: c.cu(0, 1, 1, 2, 3),
        lambda: c.cp(0, 1, 1), lambda: c.swap(0, 1), lambda: c.ccx(0, 1, 2), lambda: c.cswap(0, 1, 2),
        lambda: c.measure(0, 0), lambda: c.barrier([0]),
    ]
    for build in builders:
        with pytest.raises(IndexError, match="^zel: qubit index 0 is out of range for a 0-qubit circuit$"):
            build()
    c.barrier()
    c.probe()
    c.measure_all()
    assert c.n_clbits == 0
    assert zel.to_qasm(c).endswith("qreg q[0];\nbarrier ;\n")


def test_measure_raises_the_classical_register():
    c = zel.Circuit(3)
    c.measure(0, 7)
    assert c.n_clbits == 8
    c.measure(1, 2)
    assert c.n_clbits == 8
    c.measure_all()
    assert c.n_clbits == 8
    assert zel.to_qasm(c).splitlines()[-3:] == ["measure q[0] -> c[0];", "measure q[1] -> c[1];", "measure q[2] -> c[2];"]
    d = zel.Circuit(3)
    d.measure_all()
    assert d.n_clbits == 3


def test_largest_clbit_is_refused():
    c = zel.Circuit(1)
    with pytest.raises(IndexError, match="^zel: classical bit index 18446744073709551615 is out of range"):
        c.measure(0, 2**64 - 1)
    assert c.n_clbits == 0
    c.measure(0, 2**64 - 2)
    assert c.n_clbits == 2**64 - 1


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.h(-1),
        lambda c: c.h(1.0),
        lambda c: c.h(2**64),
        lambda c: c.rx(0, "pi"),
        lambda c: c.barrier("ab", "cd"),
        lambda c: c.barrier([0.5]),
        lambda c: c.barrier("01", ""),
        lambda c: zel.State(),
        lambda c: zel.ProbeRun(),
    ],
)
def test_argument_conversion_rejects_with_type_error(call):
    with pytest.raises(TypeError):
        call(zel.Circuit(2))


def test_integer_angles_and_index_objects_are_accepted():
    import numbers

    class Index:
        def __index__(self):
            return 1

    c = zel.Circuit(2)
    c.rx(Index(), 1)
    c.cx(True, 0)
    assert zel.to_qasm(c).splitlines()[-2:] == ["rx(1) q[1];", "cx q[1],q[0];"]
    assert isinstance(c.n_qubits, numbers.Integral)


def test_barrier_overloads():
    c = zel.Circuit(3)
    c.barrier()
    c.barrier("label only")
    c.barrier([2, 0])
    c.barrier((1,), "tuple")
    c.barrier([])
    lines = zel.to_qasm(c).splitlines()[-5:]
    assert lines == ["barrier q[0],q[1],q[2];", "barrier q[0],q[1],q[2];", "barrier q[2],q[0];", "barrier q[1];", "barrier ;"]


def bell(name=""):
    b = zel.Circuit(2, name)
    b.h(0)
    b.cx(0, 1)
    return b


def test_append_maps_qubits_and_decompose_expands_one_level():
    outer = zel.Circuit(3)
    outer.append(bell(), [2, 0])
    flat = outer.decompose()
    assert zel.to_qasm(flat).splitlines()[-2:] == ["h q[2];", "cx q[2],q[0];"]
    assert zel.run(flat)[0] == pytest.approx(zel.run(outer)[0])

    # A block holding a block: the first decompose leaves the inner one, mapped.
    middle = zel.Circuit(2, "middle")
    middle.append(bell("inner"), [1, 0])
    top = zel.Circuit(3)
    top.append(middle, [0, 2])
    once = top.decompose()
    assert zel.to_qasm(once).splitlines()[-1] == "inner q[2],q[0];"
    twice = once.decompose()
    assert zel.to_qasm(twice).splitlines()[-2:] == ["h q[2];", "cx q[2],q[0];"]
    assert zel.to_qasm(twice.decompose()) == zel.to_qasm(twice)


def test_decompose_of_a_flat_circuit_is_a_copy():
    c = zel.Circuit(2, "flat")
    c.h(0)
    c.measure(1, 3)
    d = c.decompose()
    assert (d.name, d.n_qubits, d.n_clbits, zel.to_qasm(d)) == ("flat", 2, 4, zel.to_qasm(c))
    d.x(0)
    assert zel.to_qasm(d) != zel.to_qasm(c)


def test_append_takes_a_snapshot():
    sub = bell()
    outer = zel.Circuit(2)
    outer.append(sub, [0, 1])
    sub.x(0)
    sub.x(1)
    assert "\n  x q0;" not in zel.to_qasm(outer)
    assert zel.run(outer)[3] == pytest.approx(0.7071067811865475)
    # Appending a circuit to itself stores it as it was before the call.
    outer.append(outer, [1, 0])
    assert "gate circ_2 q0,q1 {\n  circ q0,q1;\n}\n" in zel.to_qasm(outer)


def test_block_labels():
    outer = zel.Circuit(2)
    outer.append(bell("named"), [0, 1], "explicit")
    outer.append(bell("named"), [0, 1])
    outer.append(bell(), [0, 1])
    text = zel.to_qasm(outer)
    assert "gate explicit q0,q1 {" in text and "gate named q0,q1 {" in text and "gate circ q0,q1 {" in text


@pytest.mark.filterwarnings("ignore::_zelpy.BlockMeasurementWarning")  # measures inside a block on purpose
def test_measurements_inside_blocks_stay_out_of_the_register_until_decomposed():
    sub = zel.Circuit(1)
    sub.x(0)
    sub.measure(0, 3)
    outer = zel.Circuit(2)
    outer.append(sub, [1])
    assert outer.n_clbits == 0
    assert zel.sample(outer, seed=1) == []
    flat = outer.decompose()
    assert flat.n_clbits == 4
    assert zel.sample(flat, seed=1) == [0, 0, 0, 1]


def test_empty_block():
    outer = zel.Circuit(1)
    outer.append(zel.Circuit(0), [])
    assert zel.to_qasm(outer.decompose()).endswith("qreg q[1];\n")


def test_none_for_a_circuit_argument_is_refused():
    for call in (lambda: zel.Circuit(1).append(None, []), lambda: zel.run(None), lambda: zel.sample(None),
                 lambda: zel.expval(None, "Z"), lambda: zel.measure(None)):
        with pytest.raises(TypeError):
            call()


def test_state_value_surface():
    c = zel.Circuit(2)
    c.x(0)
    state = zel.run(c)
    assert len(state) == 4
    assert repr(state) == "<zel.State of 2 qubits: |01⟩: 1>"
    assert list(state) == [0j, 1 + 0j, 0j, 0j]
    assert str(state) == state.print() == "|00⟩: 0\n|01⟩: 1\n|10⟩: 0\n|11⟩: 0\n"
    with pytest.raises(IndexError) as caught:
        state[4]
    assert str(caught.value) == "zel: state index 4 is out of range for a state of size 4"
    with pytest.raises(TypeError):
        state[-1]
    assert repr(zel.run(zel.Circuit(3))) == "<zel.State of 3 qubits: |000⟩: 1>"
    assert str(zel.run(zel.Circuit(0))) == "|⟩: 1\n"


def test_registration_order_and_docstrings():
    names = [n for n in vars(zel) if not n.startswith("__")]
    assert names == [
        "State", "SingleState", "SingleProbeRun", "DensityMatrix", "MPS", "ParameterExpression", "Parameter", "Circuit", "Operation", "run",
        "set_num_threads", "num_threads", "Hamiltonian", "PauliSum", "expval", "is_clifford", "chosen_method", "gradient",
        "value_and_gradient", "ProbeRun", "run_with_probes", "from_qasm", "to_qasm", "measure", "sample", "sample_many", "counts",
        "DeferredMeasurementWarning",
    ] + (["DistributedState", "run_distributed"] if hasattr(zel, "DistributedState") else ["run_distributed"]) + [
        "unitary", "BlockMeasurementWarning", "GateKind", "gate_kinds", "_NoiseModel", "pauli_twirl",
    ]
    members = [n for n in vars(zel.Circuit) if not n.startswith("_") or n in ("__init__", "__str__", "__repr__")]
    assert members == [
        "__init__", "n_qubits", "n_clbits", "name", "h", "x", "y", "z", "s", "sdg", "t", "tdg", "ch", "cx", "cy",
        "rx", "ry", "rz", "u", "cz", "crx", "cry", "crz", "cu", "swap", "ccx", "cswap", "cp", "barrier", "measure",
        "measure_all", "probe", "append", "decompose", "parameters", "bind", "order_parameters", "print", "__str__", "__repr__",
        "dynamic", "reset", "if_test",
        "sx", "sxdg", "p", "rxx", "ryy", "rzz", "rzx", "iswap", "ecr", "csx", "ccz", "mcx", "unitary", "inverse", "compose",
        "copy", "depth", "count_ops",
        "x_error", "y_error", "z_error", "pauli_channel_1", "pauli_channel_2", "depolarize1", "depolarize2",
        "amplitude_damp", "phase_damp", "thermal_relaxation", "kraus",
        "draw",
    ]
    assert zel.__doc__ == "Zel: a quantum computing library"
    assert zel.Circuit.__doc__ == "A quantum circuit (a DAG of gates)."
    assert zel.State.__doc__ == "A quantum state vector of 2^n complex amplitudes."
    assert zel.ProbeRun.__doc__ == "Result of a probed run: final state + captures."
    assert "Apply a Toffoli (CCX) gate: flip the target when both controls are 1." in zel.Circuit.ccx.__doc__
    assert "Add a barrier across a subset of qubits." in zel.Circuit.barrier.__doc__
    assert "Return a copy with composite blocks expanded one level." in zel.Circuit.decompose.__doc__


def test_a_barrier_over_a_million_qubits_costs_linear_time():
    reversed_lists = {n: list(range(n - 1, -1, -1)) for n in (10**5, 10**6)}

    def two_barriers(n):
        c = zel.Circuit(n)
        c.barrier()
        c.barrier(reversed_lists[n])
        assert c.n_qubits == n

    assert growth(two_barriers, 10**5, 10**6) < 40  # linear is 10, quadratic 100


def test_module_refuses_to_load_in_a_subinterpreter():
    import subprocess
    import sys

    code = "import _interpreters as i; r = i.exec(i.create(), 'import _zelpy'); print(r.type.__name__, r.msg)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "ImportError module _zelpy does not support loading in subinterpreters"
