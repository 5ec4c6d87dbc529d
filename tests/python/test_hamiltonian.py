"""Hamiltonian objects: construction, arithmetic and the list form's bits."""
import pickle

import numpy as np
import pytest

import _zelpy as zel

from circuits import random_circuit


def test_hamiltonian_gives_the_list_forms_bits_on_states_and_circuits():
    import random
    rng = random.Random(4)
    c = random_circuit(rng, 5, 40, extras=False)
    terms = [(0.5, "ZZIIX"), (-1.25, "IIYZI"), (0.3, "XIIIX"), (2.0, "ZZIIZ"), (0.1, "IIIII"), (0.7, "XIIIX")]
    sparse = [(0.5, "Z4 Z3 X0"), (-1.25, "Y2 Z1"), (0.3, "X4 X0"), (2.0, "Z4 Z3 Z0"), (0.1, ""), (0.7, "X0 X4")]
    state = zel.run(c)
    expected = zel.expval(state, terms)
    for h in [zel.Hamiltonian(terms), zel.Hamiltonian(sparse), zel.Hamiltonian({t: c for c, t in sparse[:5]}) + zel.Hamiltonian([sparse[5]])]:
        assert zel.expval(state, h) == expected
        assert zel.expval(c, h) == zel.expval(c, terms)
    clifford = zel.Circuit(5)
    clifford.h(0)
    clifford.cx(0, 4)
    h = zel.Hamiltonian(sparse)
    assert zel.expval(clifford, h, method="stabilizer") == zel.expval(clifford, terms, method="stabilizer")


def test_sparse_pauli_text_gives_the_bits_of_the_full_string_in_every_expval():
    import random
    c = random_circuit(random.Random(5), 4, 30, extras=False)
    state = zel.run(c)
    single = zel.run(c, precision="single")
    rho = zel.run(c, method="density_matrix")
    for sparse, full in [("Z0 Z1", "IIZZ"), ("x3 Y1", "XIYI"), ("Z2", "IZII"), ("I0 Z3", "ZIII")]:
        assert zel.expval(c, sparse) == zel.expval(c, full)
        assert zel.expval(c, sparse, method="statevector") == zel.expval(c, full, method="statevector")
        assert zel.expval(c, [(0.5, sparse), (1.0, full)]) == zel.expval(c, [(0.5, full), (1.0, full)])
        assert zel.expval(state, sparse) == zel.expval(state, full)
        assert zel.expval(state, [(0.5, sparse)]) == zel.expval(state, [(0.5, full)])
        assert zel.expval(single, sparse) == zel.expval(single, full)
        assert rho.expval(sparse) == rho.expval(full)
    clifford = zel.Circuit(3)
    clifford.h(0)
    clifford.cx(0, 2)
    assert zel.expval(clifford, "Z0 Z2", method="stabilizer") == zel.expval(clifford, "ZIZ", method="stabilizer") == 1.0
    two = zel.Circuit(2)
    two.rx(1, 0.3)
    assert zel.expval(zel.run(two), "Z1") == zel.expval(zel.run(two), "ZI") != zel.expval(zel.run(two), "IZ")
    # Texts of full length keep their own reading and messages.
    for text, match in [("Z5", "acts on qubit 5 of a 4-qubit register"), ("Z0 Z0", "appears twice"),
                        ("ZZ", "length must equal"), ("Q1ZZ", "invalid Pauli character '1'")]:
        with pytest.raises(ValueError, match=match):
            zel.expval(c, text)
        with pytest.raises(ValueError, match=match):
            zel.expval(state, text)


def test_equality_is_bit_for_bit_so_nan_coefficients_equal_themselves():
    nan = float("nan")
    h = zel.Hamiltonian([(nan, "Z0"), (1.0, "X1")])
    assert h == h and h == zel.Hamiltonian([(nan, "Z0"), (1.0, "X1")])
    assert pickle.loads(pickle.dumps(h)) == h
    assert zel.Hamiltonian([(0.0, "Z0")]) != zel.Hamiltonian([(-0.0, "Z0")])
    assert zel.Hamiltonian([(1.0, "Z0")]) != zel.Hamiltonian([(1.0, "Z1")])
    assert zel.Hamiltonian([(1.0, "Z0")]) != zel.Hamiltonian([(1.0, "Z0"), (0.0, "")])


def test_arithmetic_len_iteration_and_pickling():
    a = zel.Hamiltonian({"Z0 Z1": 0.5, "X2": 1.0})
    b = zel.Hamiltonian([(2, "Y1")])
    total = 2 * a - b * 0.5
    assert len(total) == 3
    assert list(total) == [(1.0, "Z0 Z1"), (2.0, "X2"), (-1.0, "Y1")]
    assert list(-b) == [(-2.0, "Y1")]
    assert pickle.loads(pickle.dumps(total)) == total
    assert zel.PauliSum is zel.Hamiltonian
    assert zel.Hamiltonian([(1 + 0j, "Z0")]) == zel.Hamiltonian([(1.0, "Z0")])


@pytest.mark.parametrize("terms, error, match", [
    ([(1j, "Z0")], ValueError, "must be real"),
    ([(1.0, "Q0")], ValueError, "invalid Pauli character 'Q'"),
    ([(1.0, "Z0 Z0")], ValueError, "appears twice"),
    ([(1.0, "Z")], None, None),
    ([(1.0,)], TypeError, "pair"),
    (42, TypeError, "list"),
])
def test_bad_terms(terms, error, match):
    if error is None:
        zel.Hamiltonian(terms)
        return
    with pytest.raises(error, match=match):
        zel.Hamiltonian(terms)


def test_terms_that_do_not_fit_the_register():
    c = zel.Circuit(2)
    with pytest.raises(ValueError, match="acts on qubit 2 of a 2-qubit register"):
        zel.expval(c, zel.Hamiltonian([(1.0, "Z2")]), method="statevector")
    with pytest.raises(ValueError, match="length must equal"):
        zel.expval(zel.run(c), zel.Hamiltonian([(1.0, "ZZZ")]))
    assert zel.expval(zel.run(c), zel.Hamiltonian([(0.25, "")])) == 0.25
