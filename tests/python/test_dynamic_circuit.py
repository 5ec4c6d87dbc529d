"""Reset, classical control and the dynamic flag as circuit records: building, views, drawing, pickling."""
import copy
import pickle

import pytest

import _zelpy as zel


def x_block():
    b = zel.Circuit(1, "fix")
    b.x(0)
    return b


def measuring_block():
    b = zel.Circuit(2, "syndrome")
    b.cx(0, 1)
    b.measure(1, 0)
    b.reset(1)
    return b


def rich_dynamic():
    c = zel.Circuit(3, "rounds")
    for rnd in range(2):
        c.append(measuring_block(), [0, 2], clbits=[rnd])
    c.if_test([0, 1], 3, x_block(), [0])
    c.reset(1)
    c.measure(0, 2)
    return c


def test_the_dynamic_flag_and_what_makes_a_circuit_dynamic():
    assert not zel.Circuit(2).dynamic
    assert zel.Circuit(2, dynamic=True).dynamic
    c = zel.Circuit(2)
    c.h(0)
    c.measure(0, 0)
    assert not c.dynamic
    c.reset(0)
    assert c.dynamic
    # A block that resets makes its host dynamic, however deep it sits.
    outer = zel.Circuit(2)
    outer.append(c, [1, 0])
    deeper = zel.Circuit(2)
    deeper.append(outer, [0, 1])
    assert deeper.dynamic and deeper.n_clbits == 1


def test_the_register_covers_the_bits_of_blocks_and_conditions():
    c = rich_dynamic()
    assert c.n_clbits == 3
    c.if_test([7], 0, x_block(), [1])
    assert c.n_clbits == 8
    # A static host keeps its blocks' measurements out of the register, as before.
    static = zel.Circuit(2)
    static.append(_static_measuring(), [0, 1])
    assert static.n_clbits == 0 and not static.dynamic


def _static_measuring():
    b = zel.Circuit(2)
    b.measure(1, 0)
    return b


def test_operation_views_show_conditions_and_maps():
    c = rich_dynamic()
    ops = list(c)
    assert [op.name for op in ops] == ["composite", "composite", "if_test", "reset", "measure"]
    assert ops[1].clbits == (1,) and ops[1].value is None
    assert ops[2].clbits == (0, 1) and ops[2].value == 3 and ops[2].label == "fix" and ops[2].qubits == (0,)
    assert ops[2].sub == x_block()
    assert ops[3].clbits == () and ops[3].value is None and ops[3].clbit is None
    assert c[2] == copy.copy(c)[2] and c[2] != c[0]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda c: c.if_test([], 0, x_block(), [0]), ValueError),
        (lambda c: c.if_test([0, 0], 1, x_block(), [0]), ValueError),
        (lambda c: c.if_test([0], 2, x_block(), [0]), ValueError),
        (lambda c: c.if_test([0], 1, x_block(), [0, 1]), ValueError),
        (lambda c: c.if_test([0], 1, x_block(), [4]), IndexError),
        (lambda c: c.if_test([0], -1, x_block(), [0]), TypeError),
        (lambda c: c.append(measuring_block(), [0, 1], clbits=[0, 1]), ValueError),
        (lambda c: c.append(measuring_block(), [0, 1], clbits=[]), ValueError),
        (lambda c: c.reset(2), IndexError),
    ],
)
def test_failed_builders_raise_and_change_nothing(call, error):
    c = zel.Circuit(2)
    c.h(0)
    before = pickle.dumps(c)
    with pytest.raises(error):
        call(c)
    assert pickle.dumps(c) == before and not c.dynamic


def test_drawing_shows_resets_and_conditions():
    text = str(rich_dynamic())
    assert "|0⟩" in text
    assert "fix if c[0,1]=3" in text
    assert "c: 3/" in text


def test_pickle_copy_and_equality_keep_every_classical_field():
    c = rich_dynamic()
    for other in (pickle.loads(pickle.dumps(c)), copy.deepcopy(c)):
        assert other == c and other.dynamic and str(other) == str(c)
    flagged = zel.Circuit(1, dynamic=True)
    flagged.measure(0, 0)
    plain = zel.Circuit(1)
    plain.measure(0, 0)
    assert flagged != plain
    assert pickle.loads(pickle.dumps(flagged)) == flagged
    # The pickle of a circuit without classical operations is what it always was.
    assert pickle.loads(pickle.dumps(plain)).dynamic is False
    changed = zel.Circuit(3, "rounds")
    changed.if_test([0, 1], 2, x_block(), [0])
    assert changed[0] != rich_dynamic()[2]


def test_decompose_maps_block_bits_to_the_outer_register():
    flat = rich_dynamic().decompose()
    measures = [op.clbit for op in flat if op.name == "measure"]
    assert measures == [0, 1, 2]
    assert flat.dynamic and flat.n_clbits == 3


def collapsing():
    d = zel.Circuit(1, dynamic=True)
    d.h(0)
    d.measure(0, 0)
    d.h(0)
    d.measure(0, 1)
    return d


@pytest.mark.parametrize("left_dynamic, right_dynamic", [(False, True), (True, False), (True, True), (False, False)])
def test_joined_circuits_are_dynamic_when_either_part_is(left_dynamic, right_dynamic):
    def part(dynamic):
        c = zel.Circuit(1, dynamic=dynamic)
        c.h(0)
        c.measure(0, 0)
        return c

    left, right = part(left_dynamic), part(right_dynamic)
    for joined in (left + right, left.compose(right), left.compose(right, [0])):
        assert joined.dynamic == (left_dynamic or right_dynamic)
        assert [op.name for op in joined] == ["h", "measure", "h", "measure"]
    unitary_part = zel.Circuit(1, dynamic=left_dynamic)
    unitary_part.h(0)
    assert unitary_part.inverse().dynamic == left_dynamic


def test_a_dynamic_circuit_joined_to_an_empty_one_still_collapses():
    d = collapsing()
    for joined in (zel.Circuit(1) + d, zel.Circuit(1).compose(d), zel.Circuit(2).compose(d, [1])):
        assert joined.dynamic and joined.n_clbits == 2
    assert zel.Circuit(1) + d == d == zel.Circuit(1).compose(d)
    counts = zel.counts(zel.Circuit(1) + d, 4000, seed=2)
    assert counts == zel.counts(d, 4000, seed=2) and sorted(counts) == ["00", "01", "10", "11"]
